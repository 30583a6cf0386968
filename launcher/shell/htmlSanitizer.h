// Makes an HTML fragment from an untrusted source (the update service's news, a script that
// builds markup from it, a translation) safe to put into the page: the markup and text stay,
// everything that could act stays out.
//
// - Event attributes of every kind ("on..."): the launcher calls the script functions they
//   name when the user acts on the element.
// - Elements that run, load or embed something (script, style, link, meta, base, iframe,
//   frame, frameset, object, embed, applet, template, noscript, title, and SVG or MathML
//   content), with their content.
// - Forms and form controls (form, input, button, select, option, textarea, label, ...): the
//   elements go, their text stays. So do "name" and the attributes that submit, target or
//   navigate (action, formaction, target, ping, srcdoc, http-equiv, ...), attributes with a
//   namespace, and style attributes that name a behaviour of the page.
// - Links: "href" stays only on an element a and only for an http or https URL; "src" only on
//   images and media, for a relative or http(s) URL.
// - Comments.
//
// Outside markup is cut to kMaxOutsideHtml bytes, its nesting is bounded while it is parsed
// (at most 8 formatting elements open at once: the parser opens all of them again after each
// element that closed them), and what it gives is at most kMaxSanitizedHtml bytes (later nodes
// are left out whole), so that huge or deep markup costs linear time and bounded memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr size_t kMaxOutsideHtml = 128 * 1024;
constexpr size_t kMaxSanitizedHtml = 4 * kMaxOutsideHtml;

std::string sanitize_html_fragment(std::string_view html);
