// Platform schema files used by the field guidance tests: a Douyin video
// form, a WeChat Channels image post (account-level resources in the form),
// and a WeChat official-account article.
#pragma once

#include "schema/catalog.hpp"
#include "schema/document.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vmer::testing {

// Douyin video: required title, video and cover; a location with id/text,
// music, tags, a shopping cart whose items carry "data", an enum with a
// default and an integer enum.
inline constexpr const char* kDouyinVideoSchema = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "$id": "douyin.video",
  "title": "抖音视频",
  "type": "object",
  "required": ["title", "video", "cover"],
  "additionalProperties": false,
  "properties": {
    "title": {"type": "string", "maxLength": 30},
    "description": {"type": "string", "maxLength": 30},
    "video": {"type": "object"},
    "cover": {"type": "object"},
    "location": {"type": "object", "required": ["id"],
                 "properties": {"id": {"type": "string"}, "text": {"type": "string"}}},
    "music": {"type": "object", "properties": {"mivoraId": {"type": "string"}}},
    "tags": {"type": "array", "maxItems": 5, "items": {"type": "string"}},
    "shopping_cart": {"type": "array", "items": {"type": "object",
                      "properties": {"sale_title": {"type": "string"}, "data": {"type": "object"}}}},
    "visibility": {"type": "string", "enum": ["public", "private"], "default": "public"},
    "pubType": {"type": "integer", "enum": [1, 0]}
  }
})";

// WeChat Channels image post: images, cover and coverKey in the schema move
// to the account form; a location with isScp; a platform-draft switch.
inline constexpr const char* kShipinhaoImageTextSchema = R"({
  "title": "视频号图文",
  "type": "object",
  "required": ["images", "cover", "coverKey", "title", "pubType"],
  "properties": {
    "images": {"type": "array", "minItems": 1, "maxItems": 18,
               "items": {"type": "object", "required": ["key"],
                         "properties": {"key": {"type": "string"}}}},
    "cover": {"type": "object", "required": ["key"], "properties": {"key": {"type": "string"}}},
    "coverKey": {"type": "string"},
    "title": {"type": "string", "maxLength": 22},
    "description": {"type": "string"},
    "pubType": {"type": "integer", "enum": [1, 0], "default": 1},
    "location": {"type": "object", "properties": {"isScp": {"type": "boolean"},
                                                  "data": {"type": "object"}}}
  }
})";

// WeChat official-account article: a list of articles and a draft switch;
// the form lives under publishArgs.platformForms.
inline constexpr const char* kWeixinAccountArticleSchema = R"({
  "title": "微信公众号文章",
  "type": "object",
  "required": ["articles"],
  "properties": {
    "articles": {"type": "array", "minItems": 1, "maxItems": 8,
                 "items": {"type": "object", "required": ["title", "content", "cover"],
                           "properties": {"title": {"type": "string"},
                                          "content": {"type": "string"},
                                          "cover": {"type": "object"},
                                          "digest": {"type": "string"}}}},
    "pubType": {"type": "integer", "const": 1},
    "content": {"type": "string"}
  }
})";

// The document view of schema text as if read from fileName.
inline schema::Document DocumentFrom(const std::string& text, const std::string& fileName) {
  auto parsed = schema::ParseSchemaDocument(text);
  if (!parsed) {
    ADD_FAILURE() << "bad schema fixture: " << parsed.error().message;
    return schema::Document{};
  }
  return schema::BuildDocument(schema::BuildEntry(fileName), *parsed);
}

}  // namespace vmer::testing
