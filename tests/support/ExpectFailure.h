#pragma once

#include <optional>

// The failure of kind `Failure` that `action` ends with; none when it ends
// without one. A failure of another kind goes on to the test, which fails.
template <typename Failure, typename Action> std::optional<Failure> failureOf(Action &&action)
{
    try {
        action();
    } catch (const Failure &failure) {
        return failure;
    }
    return std::nullopt;
}
