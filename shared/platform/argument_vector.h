#pragma once

#include <string>
#include <vector>

namespace ferro {

// A program and its arguments as the NULL-terminated array of C strings that
// execve and posix_spawn take (argv[0] is the program). The strings live as
// long as the object, which therefore neither copies nor moves.
class ArgumentVector {
public:
    ArgumentVector(const std::string& program, const std::vector<std::string>& arguments) {
        storage_.reserve(arguments.size() + 1);
        storage_.push_back(program);
        storage_.insert(storage_.end(), arguments.begin(), arguments.end());
        pointers_.reserve(storage_.size() + 1);
        for (std::string& s : storage_)
            pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    ArgumentVector(const ArgumentVector&) = delete;
    ArgumentVector& operator=(const ArgumentVector&) = delete;

    char* const* data() { return pointers_.data(); }

private:
    std::vector<std::string> storage_;
    std::vector<char*> pointers_;
};

} // namespace ferro
