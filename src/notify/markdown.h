#pragma once
// Notification text written in Markdown, as the plain text a toast shows.

#include <string>
#include <string_view>

namespace notify {

// Plain CommonMark without extensions: the words stay, list items become
// lines that begin with "• ", blocks end with a blank line, HTML and link
// targets are dropped; trimmed, never more than two line breaks in a row.
std::string markdown_to_text(std::string_view markdown);

}  // namespace notify
