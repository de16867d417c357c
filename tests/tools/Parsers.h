// Just enough JSON and XML reading to check what the tools write.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qntest {

struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> fields;

  bool has(const std::string& key) const { return fields.count(key) != 0; }
  const Json& at(const std::string& key) const { return fields.at(key); }
};

// Throws std::runtime_error on anything that is not one complete JSON value.
Json parseJson(const std::string& text);

// Throws std::runtime_error unless `text` is well-formed XML; returns the
// root element's name and counts elements by name.
std::string checkXml(const std::string& text, std::map<std::string, int>& elements);

}  // namespace qntest
