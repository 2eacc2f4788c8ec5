/*
 * Runs the groups of table tests in turn and exits with 1 if a check failed.
 */
#include "tests/core/check.h"

int main()
{
    commandTextCases();
    protocolCases();
    reportDescriptorCases();
    boardIdentityCases();
    textCases();
    platformCases();
    boardOperationsCases();
    return check::finish();
}
