// Skeletons of the standard publish payload built from a platform schema:
// the editable template that "publish init" writes, and the smaller
// minimal template that "schema get" shows. Every field they include holds a
// placeholder or a default value for the agent to replace.
#pragma once

#include "core/json.hpp"
#include "schema/document.hpp"

#include <optional>
#include <string>

namespace vmer::schema {

// The template value of one property: its const, default or first enum
// value; nothing for an optional property; otherwise a value by type (0,
// false, the template object of an object's properties, a one-element or
// empty array, or "<name>").
std::optional<core::Json> BuildTemplateValue(const std::string& name, const PropertyView& view);

// Template values of the properties, by name; properties without one are
// left out.
core::Json BuildTemplateObject(const PropertyViews& properties);

// Adds the media placeholders of the document's type to an account form.
void AddRequiredAccountResources(core::Json& accountForm, const Document& doc);

// The "publish init" template. An official-account article has its fields
// in publishArgs.platformForms only, with one article to fill.

core::Json BuildPayloadTemplate(const Document& doc);

// The first step after "publish init": which fields to fill, and where.
std::string TemplateFillStep(const Document& doc);

// The skeleton "schema get" prints.
core::Json BuildMinimalPayloadTemplate(const Document& doc);

}  // namespace vmer::schema
