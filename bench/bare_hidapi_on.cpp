// The floor for `vantrel16ctl on 5`: what a plain C program does with hidapi alone to switch
// output 5 of the first board (enumerate, open, write one report), and nothing else.
#include <hidapi/hidapi.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

int main(void)
{
    if (hid_init() != 0)
        return 1;
    struct hid_device_info* devices = hid_enumerate(0, 0);
    const char* path = NULL;
    for (struct hid_device_info* d = devices; d; d = d->next) {
        if ((d->vendor_id == 0x0838 && d->product_id == 0x0538)
            || (d->product_string && wcscasecmp(d->product_string, L"Vantrel 16") == 0)) {
            path = d->path;
            break;
        }
    }
    int status = 3;
    if (path) {
        hid_device* board = hid_open_path(path);
        status = 1;
        if (board) {
            unsigned char report[65];
            memset(report, 0, sizeof report);
            report[0] = 2;
            report[2] = 16;
            status = hid_write(board, report, sizeof report) == (int)sizeof report ? 0 : 1;
            hid_close(board);
        }
    }
    hid_free_enumeration(devices);
    hid_exit();
    return status;
}
