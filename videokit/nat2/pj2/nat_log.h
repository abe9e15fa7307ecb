// Level-filtered log of the traversal modules ("%-4d" lines carry the source line).
#pragma once

#include <cstdarg>

void nat_log(int level, const char* sender, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
