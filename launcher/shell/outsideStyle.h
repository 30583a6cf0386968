// The style attribute of an element of outside markup (see htmlSanitizer.h), as the page gets
// it: only declarations of the properties listed in outsideStyle.cpp stay, each with a value
// of the kinds checked for that property. Nothing that stays can take the element out of the
// flow or out of its box (no position but static and relative, no offsets, transforms,
// z-index, negative lengths or sizes of the content's own), change where clicks land
// (pointer-events), draw outside the box (shadows, outlines, filters) or load anything (no
// functions but colours, so no url()); escapes, comments, custom properties and vendor
// prefixes are dropped with their declaration.
#pragma once

#include <string>
#include <string_view>

struct OutsideStyle
{
  // The kept declarations, "name: value; name: value"; empty when none is kept.
  std::string text;
  // A kept declaration makes the layout size the element to its content (a float or an
  // inline block): its content is laid out more than once.
  bool sizesToContent = false;
};

// `sizeToContent` false: floats and inline blocks are dropped too.
OutsideStyle check_outside_style(std::string_view css, bool sizeToContent);
