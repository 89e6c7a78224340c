// Read ahead of every source (see Warnings.cmake): libstdc++'s temporary-buffer header, with the
// deprecation of get_temporary_buffer, which its own stable_sort calls, off for that header only.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
#include <bits/stl_tempbuf.h>
#pragma clang diagnostic pop
