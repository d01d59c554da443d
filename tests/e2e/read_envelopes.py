"""Reads Sentry envelopes with the service's own Python client, as the service
takes them, and prints them as JSON: [{"headers", "items": [{"headers",
"json" (events, transactions and other JSON payloads) or "size"}]}].

    /usr/bin/python3 tests/e2e/read_envelopes.py FILE...
"""

import json
import sys

from sentry_sdk.envelope import Envelope


def item_of(item):
    out = {"headers": item.headers}
    if item.payload.json is not None:
        out["json"] = item.payload.json
        return out
    data = item.payload.get_bytes()
    try:
        out["json"] = json.loads(data)
    except ValueError:
        out["size"] = len(data)
    return out


envelopes = []
for path in sys.argv[1:]:
    with open(path, "rb") as f:
        envelope = Envelope.deserialize(f.read())
    envelopes.append({"headers": envelope.headers, "items": [item_of(item) for item in envelope.items]})
json.dump(envelopes, sys.stdout)
