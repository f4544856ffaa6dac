/*
 * Swaps a value for a fixed mask when it equals the secret.
 */
#include "core/secret_display.h"

namespace vesk {

std::string_view shownUnlessSecret(std::string_view value, std::string_view secret) {
    return !secret.empty() && value == secret ? std::string_view("***") : value;
}

}  // namespace vesk
