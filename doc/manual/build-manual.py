#!/usr/bin/python3
"""Renders the KeySlate manual from its Markdown source into a PDF.

    build-manual.py SOURCE.md OUTPUT.pdf [--html OUTPUT.html]

The first heading is the title; the level-2 headings make the table of contents, whose page
numbers WeasyPrint fills in. Fonts are the system's DejaVu family (fonts-dejavu-core), which has
Latin and Cyrillic, so every language of the manual renders with the same toolchain.
"""
import argparse
import html
import os
import re
import sys

import markdown
from weasyprint import CSS, HTML

HERE = os.path.dirname(os.path.abspath(__file__))

LABELS = {
    "en": {"contents": "Contents", "version": "Version"},
    "ru": {"contents": "Содержание", "version": "Версия"},
    "de": {"contents": "Inhalt", "version": "Version"},
}


def _language_of(source):
    # The folder names the language: doc/manual/<lang>/keyslate.md.
    return os.path.basename(os.path.dirname(os.path.abspath(source)))


def _contents(toc_tokens):
    items = []
    for top in toc_tokens:
        for section in top.get("children", []):
            items.append('<li><a href="#%s">%s</a></li>' % (section["id"], section["name"]))
    return "<ul>%s</ul>" % "".join(items)


def render(source, output, html_output=None, version=""):
    lang = _language_of(source)
    labels = LABELS.get(lang, LABELS["en"])
    with open(source, encoding="utf-8") as f:
        text = f.read()
    md = markdown.Markdown(extensions=["tables", "fenced_code", "toc", "attr_list", "def_list"],
                           extension_configs={"toc": {"toc_depth": "1-3"}})
    body = md.convert(text)
    title = md.toc_tokens[0]["name"] if md.toc_tokens else "KeySlate"
    # The title page: the first heading, the version, then the contents.
    body = re.sub(r"(<h1[^>]*>.*?</h1>)",
                  lambda m: '<section class="cover">%s<p class="version">%s %s</p></section>'
                            '<nav class="toc"><h2 class="toc-title">%s</h2>%s</nav>'
                            % (m.group(1), labels["version"], html.escape(version),
                               labels["contents"], _contents(md.toc_tokens)),
                  body, count=1, flags=re.S)
    page = ('<!DOCTYPE html><html lang="%s"><head><meta charset="utf-8"><title>%s</title>'
            '<meta name="generator" content="KeySlate manual"></head><body>%s</body></html>'
            % (lang, html.escape(title), body))
    if html_output:
        with open(html_output, "w", encoding="utf-8") as f:
            f.write(page)
    HTML(string=page, base_url=os.path.dirname(os.path.abspath(source))).write_pdf(
        output, stylesheets=[CSS(filename=os.path.join(HERE, "manual.css"))])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source")
    parser.add_argument("output")
    parser.add_argument("--html")
    parser.add_argument("--version", default="")
    args = parser.parse_args()
    render(args.source, args.output, args.html, args.version)
    return 0


if __name__ == "__main__":
    sys.exit(main())
