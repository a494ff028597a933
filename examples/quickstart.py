"""A tour of tovrin_auth: identities, signed receipts and the audit log.

Run it with TOVRIN_HOME pointing at a scratch directory (scripts/quickstart.sh
does that); without it the keys land in ~/.tovrin.
"""

from __future__ import annotations

from datetime import datetime, timedelta, timezone

import tovrin_auth as t


def identity(home: str, name: str, owner: str | None,
             passphrase: str | None = None) -> tuple[str, str]:
    """Creates the named identity, or loads it when an earlier run made it."""
    try:
        info = t.generate_and_save(home, name, owner=owner, passphrase=passphrase)
        print(f"created identity {info.name!r} (owner {info.owner!r}), public key {info.pubkey}")
    except t.KeyExistsError:
        info = t.load_key_info(home, name)
        print(f"found identity {info.name!r} from an earlier run, public key {info.pubkey}")
    return t.load_signing_key(home, name, passphrase=passphrase), info.pubkey


def main() -> None:
    home = t.default_tovrin_dir()
    print(f"data directory: {home}")

    agent_secret, agent_public = identity(home, "agent", "quickstart")
    # The server's secret is sealed with a passphrase (Argon2id + XChaCha20-Poly1305).
    server_secret, server_public = identity(home, "server", None, passphrase="correct horse")
    print("stored keys:", [k.name for k in t.list_keys(home)])

    # 1. A plain receipt: the agent attests that it called a tool.
    action = t.Action("read_file", {"path": "/etc/hostname"}, target="fs", transport="stdio")
    receipt = t.sign(agent_secret, action, "agent", "quickstart")
    print(f"\nsigned {receipt.id} at {receipt.ts}")
    print("  params_hash:", receipt.action.params_hash)
    print("  verifies with the agent key:", t.verify(receipt, agent_public))
    print("  verifies with the server key:", t.verify(receipt, server_public))
    print("  its JSON text verifies too:", t.verify_any(receipt.to_json(), agent_public))

    # 2. A compound receipt also binds the tool's response and the two times.
    response = {"content": "build-host-7\n"}
    compound = t.sign_compound(agent_secret, action, response, "agent")
    print(f"\ncompound {compound.id}: response {compound.response.content_hash}")
    print("  verifies:", t.verify_any(compound.to_json(), agent_public))

    # 3. A bilateral receipt: the server countersigns the agent's receipt.
    bilateral = t.sign_bilateral(server_secret, receipt, response, "file-server")
    print(f"\nbilateral {bilateral.id} countersigned by {bilateral.server.name!r}")
    print("  verifies with the server key:", t.verify_bilateral(bilateral, server_public))
    print("  verifies with the agent key:", t.verify_bilateral(bilateral, agent_public))

    # 4. The audit log: hash-chained daily files under the data directory.
    for tool, params in [("search", {"q": "receipts"}), ("write_file", {"path": "/tmp/out"})]:
        t.audit_append(home, t.sign(agent_secret, t.Action(tool, params), "agent"))
    record = t.audit_append(home, receipt)
    print(f"\nappended {record.receipt['id']}; chained to {record.prev_hash[:23]}...")

    hour_ago = datetime.now(timezone.utc) - timedelta(hours=1)
    recent = t.audit_query(home, since=hour_ago)
    print(f"records of the last hour: {len(recent)}")
    print("records of tool 'file':", [r.receipt["action"]["tool"] for r in t.audit_query(home, tool="file")])
    print("newest 2 by signer 'agent':", [r.receipt["id"] for r in t.audit_query(home, signer="agent", limit=2)])

    chain = t.audit_verify_chain(home)
    print(f"chain: {chain.total_records} records, valid={chain.valid}")
    sigs = t.audit_verify_signatures(home, since="24h")
    print(f"signatures: {sigs.valid} of {sigs.total} verify, failures={len(sigs.failures)}")


if __name__ == "__main__":
    main()
