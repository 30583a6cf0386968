// Makes an HTML fragment from an untrusted source (the network, a translation) safe to put
// into the page: the markup and text stay, everything that could act stays out. Removed are
// the event attributes ("on..."), which name script functions the launcher would call, and
// elements that run, load or embed something (script, style, link, meta, base, iframe, frame,
// frameset, object, embed, applet, template, and SVG or MathML content); comments go too.
#pragma once

#include <string>
#include <string_view>

std::string sanitize_html_fragment(std::string_view html);
