#include "Marlow/MarlowEntry.hpp"
#include "platform/foundation/Process.hpp"

int main(int argc, char** argv) {
    platform::Process::setArguments(argc, argv);
    MarlowEntry::main();
    return 0;
}
