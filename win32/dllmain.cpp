// Load-time effect of kalvex.dll on the loading thread's x87 unit: precision
// control set to double (53-bit significands) and pending exception flags
// cleared. Rounding control and exception masks stay as the loader had them.
// Nothing happens on unload or for other threads.
//
// The module's own arithmetic is SSE2 and does not depend on this; it gives
// the host the x87 state that it expects after loading an extension module.
#include <windows.h>

#include "x87.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        using namespace kalvex_x87;
        // Flags first: loading a control word while an unmasked flag is
        // pending would make the next x87 instruction trap.
        clear_exception_flags();
        set_control_word(static_cast<std::uint16_t>((control_word() & ~CW_PRECISION) | CW_PC_53));
    }
    return TRUE;
}
