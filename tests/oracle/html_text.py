"""The text of an HTML part as html.parser gives it, script and style left out: shared by
the body() oracle (tests/oracle/body_oracle.py) and the body benchmark's peer
(bench/body_peer.py)."""
import html.parser

BLOCK_TAGS = {"br", "p", "div", "li", "tr", "td", "th", "h1", "h2", "h3", "h4", "h5", "h6", "table",
              "ul", "ol", "blockquote", "pre", "hr", "title", "dd", "dt"}


class HtmlText(html.parser.HTMLParser):
    """Gathers the text in self.out; with block_breaks, a line end for each tag that starts
    or ends a block."""

    def __init__(self, block_breaks):
        super().__init__(convert_charrefs=True)
        self.block_breaks = block_breaks
        self.out = []
        self.skip = 0

    def handle_starttag(self, tag, attrs):
        if tag in ("script", "style"):
            self.skip += 1
        elif self.block_breaks and tag in BLOCK_TAGS:
            self.out.append("\n")

    def handle_endtag(self, tag):
        if tag in ("script", "style"):
            self.skip = max(0, self.skip - 1)
        elif self.block_breaks and tag in BLOCK_TAGS:
            self.out.append("\n")

    def handle_data(self, data):
        if not self.skip:
            self.out.append(data)


def html_text(text, block_breaks):
    p = HtmlText(block_breaks)
    p.feed(text)
    p.close()
    return "".join(p.out)
