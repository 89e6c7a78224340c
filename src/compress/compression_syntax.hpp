#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

// Syntax trees for the compression levels: which grammar a language key selects, which node
// kinds are comments, definitions and bodies, and the comment ranges of a tree.

namespace vesk {

struct ParserDeleter {
    void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};
using ParserHandle = std::unique_ptr<TSParser, ParserDeleter>;

struct TreeDeleter {
    void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};
using TreeHandle = std::unique_ptr<TSTree, TreeDeleter>;

// A new parser set to the grammar of a language key (a language name such as "rust" or a file
// extension such as "rs"; compared byte for byte), or nullptr when the key has no grammar or the
// parser refuses it.
ParserHandle parser_for_language(std::string_view language_key);

// The syntax tree of the whole content, or nullptr when the key has no grammar or parsing
// yields no tree, which includes a parse that runs past a time limit linear in the content's
// length.
TreeHandle parse_for_language(std::string_view content, std::string_view language_key);

// True iff the node kind is one of comment, doc_comment, line_comment, block_comment.
bool is_comment_kind(std::string_view kind);

// True iff a top-level node of this kind is cut at its body in a skeleton.
bool is_definition_kind(std::string_view kind);

// The node kinds that count as the body of a definition under a language key.
std::span<const std::string_view> select_body_kinds(std::string_view language_key);

// Byte offsets of one comment node: start inclusive, end exclusive.
struct CommentRange {
    std::uint32_t start;
    std::uint32_t end;
};

// Appends, in document order, the range of every comment node under `node` without looking
// inside comments. Walks the tree without recursion, so nesting depth costs no stack.
void collect_comment_ranges(TSNode node, std::vector<CommentRange>& ranges);

}  // namespace vesk
