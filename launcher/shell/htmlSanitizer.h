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
//   navigate (action, formaction, target, ping, srcdoc, http-equiv, ...), and attributes with a
//   namespace.
// - Links: "href" stays only on an element a and only for an http or https URL; "src" only on
//   images and media, for a relative or http(s) URL.
// - The UI kit's own attributes ("data-uk", "data-uk-..."): the kit and its live view give them
//   meanings (node ids, the view's own nodes, containers of outside content).
// - Styles that could move or draw the content out of its box, cover the page or change where
//   clicks land: only the declarations that outsideStyle.h lets through stay.
// - Comments, and the content of video and audio elements but for their sources.
//
// Outside markup is cut to kMaxOutsideHtml bytes, its nesting is bounded while it is parsed
// (kMaxOutsideDepth elements deep, at most 8 formatting elements open at once: the parser opens
// all of them again after each element that closed them), and what it gives is at most kMaxSanitizedHtml bytes (later nodes
// are left out whole), so that huge or deep markup costs linear time and bounded memory.
//
// What it asks of the page's layout is bounded as well, so that laying the page out with any
// outside markup in it takes a bounded time: an element weighs kElementWeight and 1 for each
// byte of its attributes, text 1 for each byte, a table 1 for each kGridSlotsPerWeight slots
// of its grid (rows times columns), and everything inside a box that the layout sizes to its
// content (a table, a float, an inline block), which it lays out more than once, weighs
// kSizedToContentWeightFactor times as much for each such box around it, and everything weighs
// 1/kDepthWeightStep more for each element around it (the layout looks inherited properties up
// through every element around). What comes past
// kMaxOutsideLayoutWeight is left out (text is cut at the start of a character). A table
// inside kMaxNestedOutsideTables tables or kMaxSizedToContent boxes sized to their content, or
// too large for what is left, is written as blocks (div); floats and inline blocks that deep
// are not kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr size_t kMaxOutsideHtml = 128 * 1024;
constexpr size_t kMaxSanitizedHtml = 4 * kMaxOutsideHtml;
constexpr size_t kMaxOutsideDepth = 32;

constexpr size_t kMaxOutsideLayoutWeight = 32 * 1024;
constexpr size_t kElementWeight = 16;
constexpr size_t kGridSlotsPerWeight = 8;
constexpr size_t kSizedToContentWeightFactor = 3;
constexpr size_t kDepthWeightStep = 12;
constexpr size_t kMaxNestedOutsideTables = 2;
constexpr size_t kMaxSizedToContent = 3;

std::string sanitize_html_fragment(std::string_view html);
