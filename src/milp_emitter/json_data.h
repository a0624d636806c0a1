// Large data lines of the script carried as JSON text.
//
// Python compiles a large literal slowly and with much memory (a 50 MB data
// file written as literals takes minutes and gigabytes), while json.loads
// reads the same numbers and texts quickly. A data line
//
//     Cost = {('P1', 'M1'): 1.7, ('P1', 'M2'): 2.5, ...}
//
// above the size limit becomes the same assignment of the same value:
//
//     Cost = (lambda _kv: dict(zip(zip(*_kv[0]), _kv[1])))(__import__('json').loads('[[["P1", ...], ["M1", ...]], [1.7, ...]]'))
//
// (dense data: see json_product_line).
//
// A literal is converted only when JSON carries it exactly: lists, maps
// with keys that are all scalars (texts, integers, floats) or all flat
// tuples of scalars, values of finite numbers, texts, None, lists and maps
// keyed by text. Booleans, tuples among the values and texts holding "true"
// or "false" keep the literal (the script's final rewrite of JSON booleans
// would otherwise reach into the JSON text). The script stays one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace milp_emitter {

// Literals shorter than this keep the generator's usual lines.
inline constexpr std::size_t kJsonDataMinSize = 100000;

// `NAME = LITERAL` as the data section writes it; the JSON form when the
// literal has at least `min_size` characters and JSON carries it exactly,
// else the line unchanged.
std::string json_data_line(std::string line, std::size_t min_size = kJsonDataMinSize);

// The map {(l1, l2, ...): v, ...} over every combination of the dimensions'
// labels in row-major order (the last dimension fastest), written as
// `head` (`NAME = `) + an expression that reads the labels of each
// dimension and the values in that order from JSON text and pairs them
// with itertools.product: the same keys, values and order as the literal,
// without the keys written out. `labels` holds each dimension's label
// literals (texts, numbers or None), `values` the list literal of the
// values. Above `values_per_text` values the result is several lines: the
// map starts empty and each further statement adds the next
// `values_per_text` values from a JSON text of their own, so no list of
// all values is held beside the map, and a script run a statement at a
// time frees each text once it is read. Nothing when JSON cannot carry a
// label or a value exactly.
inline constexpr std::size_t kJsonValuesPerText = 65536;
std::optional<std::string> json_product_line(std::string_view head, const std::vector<std::vector<std::string>>& labels,
                                             std::string_view values, std::size_t values_per_text = kJsonValuesPerText);

// The map {first: v, first + 1: v, ..., last: v} of a one-dimensional array
// over a range, in json_product_line's form with the keys given by Python's
// range: `head` + the values read from JSON text, in as many statements.
// Nothing when JSON cannot carry a value exactly.
std::optional<std::string> json_range_line(std::string_view head, std::int64_t first, std::int64_t last,
                                           std::string_view values, std::size_t values_per_text = kJsonValuesPerText);

}  // namespace milp_emitter
