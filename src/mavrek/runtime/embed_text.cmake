# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<function> -DNAMESPACE=<ns> -P embed_text.cmake
# Writes a C++ source whose function returns the input file's text verbatim,
# as one raw string literal. Fails when the text holds the literal's closing
# delimiter, or three single quotes (the compiler quotes the text that way
# inside generated scripts).
file(READ "${INPUT}" text)
set(delim "OSTRELRT")
string(FIND "${text}" ")${delim}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter )${delim}\"")
endif()
string(FIND "${text}" "'''" triple)
if(NOT triple EQUAL -1)
  message(FATAL_ERROR "${INPUT} must not contain three single quotes in a row")
endif()
set(content "// Generated from ${INPUT}; do not edit.\n#include <string_view>\n\nnamespace ${NAMESPACE} {\n\nstd::string_view ${SYMBOL}() {\n  static constexpr std::string_view text = R\"${delim}(${text})${delim}\";\n  return text;\n}\n\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}.tmp" "${content}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
