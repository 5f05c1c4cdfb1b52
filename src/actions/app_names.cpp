#include "actions/actions.h"

#include "base/ascii.h"
#include "base/utf8.h"

namespace actions {

std::string normalize_app_name(std::string_view name) {
  std::string_view text = base::trim_unicode(name);
  if (text.size() >= 4 && base::ascii_iequals(text.substr(text.size() - 4), ".exe"))
    text.remove_suffix(4);
  return base::to_lower_unicode(base::keep_letters_and_digits(text));
}

}  // namespace actions
