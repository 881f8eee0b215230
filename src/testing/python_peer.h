// For tests that check a codec or a text rule against Debian's Python: one Python function
// applied to many inputs in one run of the interpreter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qz::test {

// Runs /usr/bin/python3 over `inputs`: `body` is the body of a Python function of `b` (one
// input's bytes) that returns a str, indented by 4 spaces. The answer holds each returned str as
// UTF-8 (lone surrogates as Python's "surrogatepass" writes them), one per input, in order.
// Throws std::runtime_error when Python fails or answers a different count.
std::vector<std::string> python_per_input(std::string_view body,
                                          const std::vector<std::string>& inputs);

}  // namespace qz::test
