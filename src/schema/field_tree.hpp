// The whole standard publish payload described as a tree of property views
// for one platform schema: the fixed envelope fields, publishArgs, the
// account form with its media resources and the platform's business form
// inside it. The field list, the full schema view and the payload templates
// are built from it.
#pragma once

#include "schema/document.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vmer::schema {

// True for the WeChat official-account article: type "article" and a
// platform that the registry resolves to the official account's key.
bool IsOfficialAccountArticle(const Document& doc);

// Business fields that live on the account form for a publish type:
// video: video, cover, coverKey, horizontalCover; imageText: images, cover,
// coverKey; any other type: none.
std::vector<std::string> AccountLevelResourceKeys(std::string_view publishType);

// A new map without the named views; fields itself is left unchanged.
PropertyViews ClonePropertyViewsWithoutKeys(const PropertyViews& fields,
                                            const std::vector<std::string>& names);

// The business fields of contentPublishForm in the payload: none for the
// official-account article, the schema's properties without "content" for
// other articles, and without the account-level resources for other types.
PropertyViews ContentPublishFormFieldsForEnvelope(const Document& doc);

// The eleven top-level views of the standard payload.
PropertyViews BuildStandardPublishFieldView(const Document& doc);

// The whole payload as a document ("<title> Payload").
Document BuildStandardPublishSchema(const Document& doc);

// A reduced account form: its fields without nested members, and the
// business form.
PropertyView BuildAccountFormSchema(const Document& doc);

// The business form alone, keyed "<key>#/publishArgs/accountForms/contentPublishForm".
Document BuildContentPublishFormSchema(const Document& doc);

// Names of the required views, in ascending byte order.
std::vector<std::string> RequiredPropertyKeys(const PropertyViews& fields);

// Every name: the required ones first, each group in ascending byte order.
std::vector<std::string> SortedPropertyKeys(const PropertyViews& fields);

}  // namespace vmer::schema
