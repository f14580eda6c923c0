// plkupd: converts the routing table of an older release once.
#include "updater/format_updater.h"

int main() { return postlark::PlkupdMain(); }
