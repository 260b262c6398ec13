// Definitions for the preprocessor test (found through the include path).
#define FROM_HEADER "header"
#define TWICE(x) ((x) + (x))
