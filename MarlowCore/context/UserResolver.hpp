#pragma once
#include <string>
#include <vector>

namespace marlow::context {

// The signed-in user's names and handles, used to tell the user's own messages in a transcript.
class UserResolver {
public:
    // Names are trimmed of surrounding white space; handles are trimmed, lower-cased and stripped
    // of every leading "@".
    UserResolver(const std::string& firstName, const std::string& lastName, const std::vector<std::string>& handles);

    const std::string& firstName() const { return firstName_; }
    const std::string& lastName() const { return lastName_; }
    const std::vector<std::string>& handles() const { return handles_; }

private:
    std::string firstName_;
    std::string lastName_;
    std::vector<std::string> handles_;
};

}  // namespace marlow::context
