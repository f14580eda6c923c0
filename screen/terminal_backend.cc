// TEMPORARY local stub, not committed.
#include "screen/terminal_backend.h"
namespace postlark {
TerminalBackend::TerminalBackend() {}
TerminalBackend::~TerminalBackend() {}
void TerminalBackend::Present(const Screen&) {}
int TerminalBackend::ReadKey() { return 13; }
void TerminalBackend::Beep(int, int) {}
void TerminalBackend::Suspend() {}
void TerminalBackend::Resume() {}
}
