#!/usr/bin/env bash
# Times `vmer validate` on a payload of about 5 MB (a long article body and a
# few thousand uploaded image resources) next to `jq . payload.json` on the
# same file, with hyperfine, and prints the ratio. Target: at most 2x jq.
# Usage: bench/validate.sh [path/to/vmer]   (needs hyperfine, jq and python3)
set -euo pipefail
VMER_TOOLS="hyperfine jq python3"
# shellcheck source=bench/project.sh
source "$(dirname "$0")/project.sh"

python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
resource = {"type": "object", "required": ["key"], "properties": {
    "key": {"type": "string", "minLength": 1}, "size": {"type": "number"},
    "width": {"type": "number"}, "height": {"type": "number"}, "format": {"type": "string"}}}
schema = {"type": "object", "required": ["title", "content"], "properties": {
    "title": {"type": "string", "maxLength": 64}, "content": {"type": "string", "minLength": 1},
    "images": {"type": "array", "minItems": 1, "items": resource},
    "covers": {"type": "array", "items": resource}}}
json.dump(schema, open(f"{work}/schemas/platforms/zhihu.article.schema.json", "w"), ensure_ascii=False)

paragraph = "<p>" + "长文正文内容，用于衡量校验速度。" * 20 + "</p>\n"
content = paragraph * 5200
images = [{"key": f"cloud-publish/2024/img-{i:05d}.png", "size": 123456 + i, "width": 1080,
           "height": 1920, "format": "png"} for i in range(4000)]
cover = {"key": "cloud-publish/2024/cover.png", "size": 65536, "width": 1080, "height": 608,
         "format": "png"}
payload = {"action": "publish", "publishType": "article", "platforms": ["知乎"],
           "publishArgs": {"content": content, "accountForms": [{
               "platformAccountId": "acc-1", "cover": cover, "coverKey": cover["key"],
               "contentPublishForm": {"title": "性能基准", "images": images}}]}}
json.dump(payload, open(f"{work}/payload.json", "w"), ensure_ascii=False)
PY

size=$(wc -c <"$work/payload.json")
"$VMER" validate zhihu article "$work/payload.json" >/dev/null || {
  echo "vmer validate refused the benchmark payload:" >&2
  "$VMER" validate zhihu article "$work/payload.json" >&2 || true
  exit 1
}
out="$work/result.json"
hyperfine -N --warmup 3 --runs 30 --export-json "$out" \
  "jq . $work/payload.json" "$VMER validate zhihu article $work/payload.json" >/dev/null
python3 - "$out" "$size" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
jq, vmer = results[0]["mean"], results[1]["mean"]
print(f"payload {int(sys.argv[2]) / 1e6:.2f} MB")
for r in results:
    print(f"{r['command'].split()[0].split('/')[-1] + ' ' + r['command'].split()[1]:<20} mean {r['mean']*1000:8.2f} ms  ±{r['stddev']*1000:6.2f}")
print(f"ratio vmer/jq: {vmer / jq:.2f} (target <= 2.00)")
PY
