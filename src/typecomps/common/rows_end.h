// Closes the row macros rows_begin.h opened.
#undef COMPONENT_METHOD
#undef UNTRACED
#undef IN
