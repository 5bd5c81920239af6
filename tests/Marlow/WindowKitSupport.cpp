// The window tests of the app target draw, read and save pictures with the kit's test helpers.
#include "tests/MarlowCore/ui/KitTestSupport.cpp"
