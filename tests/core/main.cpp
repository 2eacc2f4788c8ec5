#include "tests/core/check.h"

int main()
{
    commandTextCases();
    protocolCases();
    reportDescriptorCases();
    boardIdentityCases();
    textCases();
    platformCases();
    return check::finish();
}
