/*
 * Hands every program argument, its name included, as strings to vantelle::main.
 */
#include <string>
#include <vector>

#include "app/cli.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> words(argv, argv + argc);
    return vantelle::main(words);
}
