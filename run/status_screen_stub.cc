// TEMPORARY local stub, not committed.
#include "run/status_screen.h"
#include <cstdio>
namespace postlark {
void DrawTitle(Screen&) {}
// Only the text window and its attribute are set; 11 is light cyan on black.
void DrawStatusScreen(Screen& s, std::string_view) { s.SetWindow(3,7,78,14); s.SetTextAttr(11); }
void DrawUsageScreen(Screen&, std::FILE* f) { std::fprintf(f, "Usage :\n"); }
// The view need not end in a null, so its size is passed as the precision of %.*s.
void DrawStopScreen(Screen&, std::string_view t, std::FILE* f) { std::fprintf(f, "%.*s\n", (int)t.size(), t.data()); }
void DrawLogFailureScreen(Screen&, std::string_view t, std::FILE* f) { std::fprintf(f, "Unable to open the LOGFile %.*s\n", (int)t.size(), t.data()); }
void DrawErrorScreen(Screen&, int e, std::FILE* f) { std::fprintf(f, " Error Code : %d \n", e); }
}
