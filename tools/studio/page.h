// kosound-studio's one page: HTML, CSS and JavaScript built into the program,
// fetching nothing but the studio's own API.
#pragma once

#include <string>

namespace kosound::studio {

const std::string& studioPage();

}  // namespace kosound::studio
