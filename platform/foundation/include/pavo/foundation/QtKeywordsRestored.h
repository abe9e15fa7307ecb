// Puts back the Qt keyword macros QtKeywordsLifted.h lifted.
// Included once per use, so no guard.
#pragma pop_macro("emit")
#pragma pop_macro("signals")
#pragma pop_macro("slots")
