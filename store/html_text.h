// The text of an HTML document, as a body search reads it.
#pragma once
#include <string>
#include <string_view>

// Appends the text of html (UTF-8) to text: tags, comments, declarations and processing
// instructions removed, a line end in place of the tags that end a line or a block (br,
// p, div, li, tr, td, headings, ...), the contents of script and style elements dropped,
// character references (&amp;, &eacute;, &#233;, &#xE9;) decoded; a reference this
// table does not know stays as written.
void AppendHtmlText(std::string_view html, std::string* text);
