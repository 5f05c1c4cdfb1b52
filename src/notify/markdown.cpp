/*
 * Turns Markdown into toast text by parsing it with cmark and walking the tree's enter and exit
 * events. Literal text is written out, and line breaks are added where blocks and items end. The
 * owners free the tree and the iterator on every return. The result is trimmed, and runs of line
 * breaks are cut to two.
 */
#include "notify/markdown.h"

#include <cmark.h>

#include <memory>

#include "base/utf8.h"

namespace notify {
namespace {

struct NodeFree {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterFree {
  void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

// A paragraph inside an item of a tight list is no block of its own.
bool in_tight_list(cmark_node* paragraph) {
  cmark_node* item = cmark_node_parent(paragraph);
  if (!item || cmark_node_get_type(item) != CMARK_NODE_ITEM) return false;
  cmark_node* list = cmark_node_parent(item);
  return list && cmark_node_get_list_tight(list);
}

void append_literal(std::string& out, cmark_node* node) {
  if (const char* text = cmark_node_get_literal(node)) out += text;
}

std::string collapse_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;
  for (char c : text) {
    // This counts consecutive newlines and drops the third and later ones in a run. For example,
    // "a\n\n\n\nb" becomes "a\n\nb".
    run = c == '\n' ? run + 1 : 0;
    if (run <= 2) out += c;
  }
  return out;
}

}  // namespace

std::string markdown_to_text(std::string_view markdown) {
  std::unique_ptr<cmark_node, NodeFree> doc(
      cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT));
  // A failed parse gives empty text.
  if (!doc) return {};
  std::unique_ptr<cmark_iter, IterFree> iter(cmark_iter_new(doc.get()));
  std::string out;
  for (cmark_event_type ev; (ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    const bool enter = ev == CMARK_EVENT_ENTER;
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_ITEM:
        if (enter) {
          // An item starts on its own line, even right after the text of a tight parent item's
          // paragraph, which ends with no break.
          if (!out.empty() && out.back() != '\n') out += '\n';
          out += "\u2022 ";
        } else {
          out += '\n';
        }
        break;
      case CMARK_NODE_PARAGRAPH:
        // A tight-list paragraph ends with the item's single break instead of a blank line.
        if (!enter && !in_tight_list(node)) out += "\n\n";
        break;
      case CMARK_NODE_HEADING:
      case CMARK_NODE_BLOCK_QUOTE:
      case CMARK_NODE_LIST:
        if (!enter) out += "\n\n";
        break;
      case CMARK_NODE_CODE_BLOCK:  // a leaf: its lines, then the block's end
        append_literal(out, node);
        out += "\n\n";
        break;
      case CMARK_NODE_THEMATIC_BREAK:
        out += "\n\n";
        break;
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
        append_literal(out, node);
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        out += '\n';
        break;
      default:  // HTML, emphasis, links, images and the document itself
        break;
    }
  }
  return collapse_line_breaks(base::trim_unicode(out));
}

}  // namespace notify
