// Lifts Qt's keyword macros (slots, signals, emit) for the headers that
// follow, which use those names as plain identifiers; include
// QtKeywordsRestored.h after them. Included once per use, so no guard.
#pragma push_macro("slots")
#pragma push_macro("signals")
#pragma push_macro("emit")
#undef slots
#undef signals
#undef emit
