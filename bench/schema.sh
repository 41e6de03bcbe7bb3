#!/usr/bin/env bash
# Times `vmer schema fields` and `vmer schema get` (plain and --verbose) on a
# large Douyin video schema next to `vmer schema list` on the same project
# folder, with hyperfine, and prints each one's ratio to `schema list`.
# Target: at most 2x `schema list`.
#
# The schema holds every field shape the Douyin video form uses (location,
# music, challenges, collection, hot event, shopping cart, group buying) and
# then COPIES more of each under numbered names, with nested settings objects,
# arrays of objects and enums (COPIES=1 by default: about twice the largest
# real platform form; raise it to see how the commands scale with schema
# size). The folder also holds a small schema for each other platform and
# type, which `schema list` reads.
# Usage: [COPIES=n] bench/schema.sh [path/to/vmer]   (needs hyperfine and python3)
set -euo pipefail
VMER_TOOLS="hyperfine python3"
# shellcheck source=bench/project.sh
source "$(dirname "$0")/project.sh"

python3 - "$work" <<'PY'
import json, os, sys
work = sys.argv[1]

def picked(what):
    return {"mivoraId": {"description": f"{what} 的 mivoraId"},
            "mivoraName": {"description": f"{what} 的 mivoraName"},
            "raw": {"type": "object"}}

shapes = {
    "title": {"type": "string", "minLength": 1, "maxLength": 30, "description": "作品标题，最多 30 个字符"},
    "description": {"type": "string", "maxLength": 30, "description": "作品描述"},
    "location": {"type": "object", "description": "位置", "properties": {
        "isScp": {"type": "boolean"}, "data": {"type": "object", "properties": picked("位置")}}},
    "music": {"type": "object", "description": "背景音乐", "properties": dict(
        picked("音乐"), playUrl={"type": "string"}, duration={"type": "number"})},
    "challenge": {"type": "array", "description": "话题", "items": {
        "type": "object", "properties": picked("话题")}},
    "collection": {"type": "object", "description": "合集", "properties": picked("合集")},
    "hot_event": {"type": "object", "description": "热点", "required": ["raw"],
                  "properties": picked("热点")},
    "shopping_cart": {"type": "array", "description": "购物车", "items": {
        "type": "object", "required": ["sale_title", "data"], "properties": {
            "sale_title": {"type": "string", "minLength": 1, "maxLength": 10},
            "images": {"type": "array", "items": {"type": "string"}},
            "data": {"type": "object", "properties": picked("商品")}}}},
    "group_shopping": {"type": "object", "description": "团购", "required": ["sale_title", "data"],
                       "properties": {
        "brand_switch_value": {"type": "number", "default": 0},
        "sale_title": {"type": "string", "minLength": 1, "maxLength": 10},
        "data": {"type": "object", "properties": picked("商品")}}},
}

properties = dict(shapes)
for i in range(int(os.environ.get("COPIES", "1"))):
    for name, shape in shapes.items():
        properties[f"{name}_{i:02d}"] = shape
    properties[f"settings_{i:02d}"] = {"type": "object", "description": "发布设置", "properties": {
        "visibility": {"type": "integer", "enum": [0, 1, 2], "default": 0, "description": "谁可以看"},
        "allowComment": {"type": "boolean", "default": True},
        "schedule": {"type": "object", "properties": {
            "time": {"type": "string", "format": "date-time"},
            "zone": {"type": "string", "enum": ["Asia/Shanghai", "UTC"]}}},
        "tags": {"type": "array", "items": {"type": "object", "properties": {
            "name": {"type": "string"}, "weight": {"type": "number", "minimum": 0}}}}}}

schema = {"$schema": "https://json-schema.org/draft/2020-12/schema", "title": "抖音视频",
          "type": "object", "required": ["title", "hot_event", "group_shopping"],
          "properties": properties}
with open(f"{work}/schemas/platforms/douyin.video.schema.json", "w") as f:
    json.dump(schema, f, ensure_ascii=False)

small = {"type": "object", "required": ["title"],
         "properties": {"title": {"type": "string", "maxLength": 64}}}
for key in ["xhs", "kuaishou", "bilibili", "shipinhao", "weibo", "zhihu", "toutiao",
            "douban", "instagram", "youtube", "tiktok", "x"]:
    for kind in ["video", "imageText", "article"]:
        with open(f"{work}/schemas/platforms/{key}.{kind}.schema.json", "w") as f:
            json.dump(small, f)
PY

size=$(wc -c <"$work/schemas/platforms/douyin.video.schema.json")
for args in "schema list" "schema fields douyin video" "schema get douyin video" \
            "schema get douyin video --verbose"; do
  # shellcheck disable=SC2086
  "$VMER" $args >/dev/null || { echo "vmer $args failed" >&2; "$VMER" $args >&2 || true; exit 1; }
done
out="$work/result.json"
hyperfine -N --warmup 10 --runs 100 --export-json "$out" \
  "$VMER schema list" "$VMER schema fields douyin video" "$VMER schema get douyin video" \
  "$VMER schema get douyin video --verbose" >/dev/null
python3 - "$out" "$size" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base = results[0]["mean"]
print(f"douyin video schema {int(sys.argv[2]) / 1e3:.0f} kB")
for r in results:
    name = " ".join(r["command"].split()[1:])
    print(f"{name:<36} mean {r['mean']*1000:7.2f} ms  ±{r['stddev']*1000:5.2f}  x{r['mean']/base:5.2f} of schema list")
PY
