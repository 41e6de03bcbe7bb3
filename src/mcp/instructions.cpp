/*
 * Keeps one fixed block of prose for the host and lends it out by reference. Nothing is passed in
 * or read from settings, so every session gets the same words.
 */
#include "mcp/instructions.hpp"

namespace vmer::mcp {

// The first call builds the string and later calls return that same object; the language makes
// concurrent first calls wait until it is built, so no lock is needed.
const std::string& Instructions() {
  // Adjacent literals join with nothing between them, so each piece but the last ends in its own
  // space or "\n"; drop one and two words or paragraphs run together. Tool names, field names and
  // the 24 hours are plain text here, so a change to them elsewhere must be repeated by hand.
  static const std::string text =
      "This server publishes videos (video), image posts (imageText) and articles (article) to content "
      "platforms through the Mivora service.\n"
      "Workflow: 1. accounts_list: pick online accounts (status 1); their platformAccountId goes "
      "into the payload and is the account_id of the query tools. 2. guide for the platform and "
      "type, then schema_fields: the payload's fields. 3. query_* tools (music, locations, "
      "challenges, ...) for the dynamic objects the schema asks for; copy the object from their "
      "answer. 4. upload each video or image (source: a path or an http(s) URL); put the "
      "resource object it answers into the payload. 5. publish_init gives a payload template to "
      "fill in. 6. validate with the payload. 7. publish with dry_run true, then publish. 8. "
      "query_details with the taskSetId of publish.\n"
      "Only the person can: set the API key (vmer config set-api-key), log a platform account in "
      "again in the Mivora client, set a local client id. When an answer names such a step, "
      "tell the person the command line; do not retry.\n"
      "Rules: validate before every publish; a dry run checks the request, not the accounts: "
      "validate does. A platform draft (pubType 0 in the payload) is saved on the platform; a "
      "Mivora draft (draft_save, or isDraft true) stays on the service and is not published. "
      "A repeated publish does not post again: publish with the same content to the same "
      "accounts within 24 hours (sent, or whose outcome is unknown) is refused as a duplicate, "
      "with the earlier taskSetId to follow; a retry with the same idempotency key "
      "(idempotency_key) answers as the first call did, and a key reused for other content is "
      "refused. Pass again: true only when the person wants the same content posted once more; "
      "history lists what was sent. "
      "Answers are JSON envelopes; on an error read error.hint and error.nextCommand.";
  // The reference outlives the call only because text is static; a plain local would leave it
  // dangling.
  return text;
}

}  // namespace vmer::mcp
