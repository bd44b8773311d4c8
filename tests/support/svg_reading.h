// Reading a picture back as a browser's parser reads it (libxml2): the
// document, its elements by class, attributes and texts, and every
// coordinate checked against the view box.
#pragma once

#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qel::test::svg {

struct XmlDocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;

// The document as a strict parser reads it; null when it is not well formed.
inline XmlDoc parse(const std::string& text) {
  return XmlDoc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "picture.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

inline std::string attribute(const xmlNode* node, const char* name) {
  xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (v == nullptr) return "(none)";
  std::string out(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return out;
}

inline std::string content(const xmlNode* node) {
  xmlChar* v = xmlNodeGetContent(node);
  std::string out = v != nullptr ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return out;
}

inline bool is(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

inline void each_element(xmlNode* node, const std::function<void(xmlNode*)>& f) {
  for (xmlNode* n = node; n != nullptr; n = n->next)
    if (n->type == XML_ELEMENT_NODE) {
      f(n);
      each_element(n->children, f);
    }
}

// The elements of a class, in document order.
inline std::vector<xmlNode*> of_class(xmlNode* root, const std::string& cls) {
  std::vector<xmlNode*> out;
  each_element(root, [&](xmlNode* n) {
    if (attribute(n, "class") == cls) out.push_back(n);
  });
  return out;
}

// Every number of a text (parted by blanks and commas); false when a part
// is not a number.
inline bool numbers_in(const std::string& text, std::vector<double>& out) {
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == ',')) ++at;
    if (at == text.size()) break;
    std::size_t end = at;
    while (end < text.size() && text[end] != ' ' && text[end] != ',') ++end;
    double v = 0;
    const auto [ptr, ec] = std::from_chars(text.data() + at, text.data() + end, v);
    if (ec != std::errc() || ptr != text.data() + end) return false;
    out.push_back(v);
    at = end;
  }
  return true;
}

// The view box of the root, and every coordinate of every element checked
// against it: a finite number, inside the box. Failures name the element.
inline void expect_coordinates_inside(xmlNode* root) {
  std::vector<double> box;
  ASSERT_TRUE(numbers_in(attribute(root, "viewBox"), box));
  ASSERT_EQ(box.size(), 4u);
  EXPECT_EQ(box[0], 0);
  EXPECT_EQ(box[1], 0);
  const double w = box[2], h = box[3];
  std::vector<double> size;
  ASSERT_TRUE(numbers_in(attribute(root, "width") + " " + attribute(root, "height"), size));
  EXPECT_EQ(size, (std::vector<double>{w, h})) << "the picture's size is its view box";
  ASSERT_TRUE(std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0);
  int checked = 0;
  each_element(root->children, [&](xmlNode* n) {
    const auto check = [&](const char* name, double high) {
      const std::string text = attribute(n, name);
      if (text == "(none)") return;
      std::vector<double> v;
      ASSERT_TRUE(numbers_in(text, v)) << n->name << " " << name << "=" << text;
      ASSERT_EQ(v.size(), 1u) << n->name << " " << name << "=" << text;
      EXPECT_TRUE(std::isfinite(v[0]) && v[0] >= 0 && v[0] <= high)
          << n->name << " " << name << "=" << text << " outside 0.." << high;
      ++checked;
    };
    for (const char* a : {"x", "x1", "x2", "cx", "width"}) check(a, w);
    for (const char* a : {"y", "y1", "y2", "cy", "height"}) check(a, h);
    const std::string points = attribute(n, "points");
    if (points != "(none)") {
      std::vector<double> v;
      ASSERT_TRUE(numbers_in(points, v)) << points;
      ASSERT_EQ(v.size() % 2, 0u) << points;
      for (std::size_t i = 0; i < v.size(); ++i)
        EXPECT_TRUE(std::isfinite(v[i]) && v[i] >= 0 && v[i] <= (i % 2 == 0 ? w : h)) << points;
    }
  });
  EXPECT_GT(checked, 0);
}

}  // namespace qel::test::svg
