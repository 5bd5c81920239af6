#include "Marlow/MarlowEntry.hpp"
#include "platform/foundation/Process.hpp"
#include "platform/foundation/Runners.hpp"

int main(int argc, char** argv) {
    platform::Process::setArguments(argc, argv);
    MarlowEntry::main();
    // Background work (a model still loading) must not run on into the exit handlers.
    platform::SerialExecutor::exitProcess(0, platform::Seconds(10));
}
