#!/usr/bin/env bash
# Every link between the README and the docs resolves: a relative link
# names a file or folder that exists (from the linking file's folder), and
# a link to a heading (#anchor, or file.md#anchor) names a heading the
# target has, by the anchors GitHub makes (lower case, punctuation dropped,
# spaces as dashes, -1, -2 ... for repeats). Web addresses are not fetched.
#   check_doc_links.sh README.md DOCS_DIR
set -euo pipefail
exec /usr/bin/python3 - "$@" <<'EOF'
import os, re, sys

readme, docs = sys.argv[1], sys.argv[2]
files = [readme] + sorted(os.path.join(docs, f) for f in os.listdir(docs) if f.endswith(".md"))


def anchors(path):
    found, seen = set(), {}
    fenced = False
    for line in open(path, encoding="utf-8"):
        if line.startswith("```"):
            fenced = not fenced
        m = None if fenced else re.match(r"#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not m:
            continue
        slug = re.sub(r"[^\w\- ]", "", m.group(1).strip().lower()).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        found.add(slug if n == 0 else f"{slug}-{n}")
    return found


link = re.compile(r"\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
bad = 0
for path in files:
    fenced = False
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        if line.startswith("```"):
            fenced = not fenced
        if fenced:
            continue
        for target in link.findall(line):
            if re.match(r"[a-z][a-z0-9+.-]*:", target):
                continue  # a web address or mailto:
            name, _, anchor = target.partition("#")
            resolved = os.path.normpath(os.path.join(os.path.dirname(path), name)) if name else path
            if not os.path.exists(resolved):
                print(f"{path}:{number}: {target}: no such file {resolved}")
                bad += 1
            elif anchor and resolved.endswith(".md") and anchor not in anchors(resolved):
                print(f"{path}:{number}: {target}: {resolved} has no heading #{anchor}")
                bad += 1
print(f"links checked in {len(files)} files: {bad} broken")
sys.exit(1 if bad else 0)
EOF
