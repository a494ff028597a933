# Types of the extension module _tovrin. Held to the built module by
# mypy.stubtest (scripts/typecheck.sh) for names, parameters and defaults, and
# by tests/python/test_stub.py for results, attributes and base classes.
from collections.abc import Mapping, Sequence, Set
from datetime import datetime
from typing import Any, SupportsIndex, TypedDict, final

from typing_extensions import TypeAlias

__version__: str
__all__ = [
    "__version__",
    "TovrinError",
    "InvalidKeyError",
    "SignatureMismatchError",
    "InvalidReceiptError",
    "CanonicalizeError",
    "SerializeError",
    "KeyNotFoundError",
    "KeyExistsError",
    "InvalidNameError",
    "DecryptionError",
    "CorruptedFileError",
    "CorruptedRecordError",
    "TovrinIOError",
    "UnsupportedFormatError",
    "Action",
    "Signer",
    "Receipt",
    "Response",
    "CompoundReceipt",
    "KeyPair",
    "KeyInfo",
    "AuditRecord",
    "ChainBreak",
    "ChainStatus",
    "VerifyFailure",
    "VerifyResult",
    "ServerInfo",
    "BilateralReceipt",
    "generate_keypair",
    "sign",
    "verify",
    "sign_compound",
    "verify_any",
    "sign_bilateral",
    "verify_bilateral",
    "validate_key_name",
    "default_tovrin_dir",
    "generate_and_save",
    "load_signing_key",
    "load_verifying_key",
    "load_key_info",
    "list_keys",
    "export_public_key",
    "audit_append",
    "audit_query",
    "audit_verify_chain",
    "audit_verify_signatures",
]

# Python values that convert to JSON. Other values, and integers outside the
# signed and unsigned 64-bit ranges, fail when the call converts them; NaN and
# the infinities become null.
_JsonLike: TypeAlias = (
    None | bool | int | float | str | Sequence[_JsonLike] | Mapping[str, _JsonLike] | Set[_JsonLike]
)
# JSON read back: None, bool, int, float, str, list or dict, nested.
_Json: TypeAlias = Any

class TovrinError(Exception):
    """Base of the module's errors, never raised itself; each carries one text argument."""

class InvalidKeyError(TovrinError): ...
class SignatureMismatchError(TovrinError): ...
class InvalidReceiptError(TovrinError): ...
class CanonicalizeError(TovrinError): ...
class SerializeError(TovrinError): ...
class KeyNotFoundError(TovrinError): ...
class KeyExistsError(TovrinError): ...
class InvalidNameError(TovrinError): ...
class DecryptionError(TovrinError): ...
class CorruptedFileError(TovrinError): ...
class CorruptedRecordError(TovrinError): ...
class TovrinIOError(TovrinError): ...
class UnsupportedFormatError(TovrinError): ...

@final
class Action:
    def __new__(
        cls,
        tool: str,
        params: _JsonLike = None,
        target: str = ...,
        transport: str = ...,
        session: str | None = None,
        call_id: str | None = None,
        response_hash: str | None = None,
    ) -> Action:
        """A tool call to sign. target defaults to "" and transport to "stdio"."""

    @classmethod
    def hash_only(
        cls,
        tool: str,
        params_hash: str,
        *,
        target: str = ...,
        transport: str = ...,
        session: str | None = None,
        call_id: str | None = None,
        response_hash: str | None = None,
    ) -> Action:
        """An action that carries only the digest of its parameters.

        The digest is checked when the action is signed: "sha256:" and 64 lowercase hex digits.
        """

    @property
    def tool(self) -> str: ...
    @property
    def params(self) -> _Json: ...
    @property
    def params_hash(self) -> str: ...
    @property
    def target(self) -> str: ...
    @property
    def transport(self) -> str: ...
    @property
    def session(self) -> str | None: ...
    @property
    def call_id(self) -> str | None: ...
    @property
    def response_hash(self) -> str | None: ...

@final
class Signer:
    @property
    def pubkey(self) -> str: ...
    @property
    def name(self) -> str: ...
    @property
    def owner(self) -> str: ...

@final
class Receipt:
    @property
    def v(self) -> int: ...
    @property
    def id(self) -> str: ...
    @property
    def action(self) -> Action: ...
    @property
    def signer(self) -> Signer: ...
    @property
    def ts(self) -> str: ...
    @property
    def nonce(self) -> str: ...
    @property
    def sig(self) -> str: ...
    def to_json(self) -> str: ...
    @staticmethod
    def from_json(json_str: str) -> Receipt: ...

@final
class Response:
    @property
    def content_hash(self) -> str: ...

@final
class CompoundReceipt:
    @property
    def v(self) -> int: ...
    @property
    def id(self) -> str: ...
    @property
    def action(self) -> Action: ...
    @property
    def response(self) -> Response: ...
    @property
    def signer(self) -> Signer: ...
    @property
    def ts_request(self) -> str: ...
    @property
    def ts_response(self) -> str: ...
    @property
    def nonce(self) -> str: ...
    @property
    def sig(self) -> str: ...
    def to_json(self) -> str: ...
    @staticmethod
    def from_json(json_str: str) -> CompoundReceipt: ...

@final
class KeyPair:
    @property
    def secret_key(self) -> str: ...
    @property
    def public_key(self) -> str: ...

@final
class KeyInfo:
    @property
    def name(self) -> str: ...
    @property
    def owner(self) -> str | None: ...
    @property
    def pubkey(self) -> str: ...
    @property
    def created_at(self) -> str: ...

@final
class AuditRecord:
    @property
    def receipt(self) -> _Json: ...
    @property
    def prev_hash(self) -> str: ...
    @property
    def record_hash(self) -> str: ...

@final
class ChainBreak:
    @property
    def file(self) -> str: ...
    @property
    def line(self) -> int: ...
    @property
    def expected_hash(self) -> str: ...
    @property
    def actual_hash(self) -> str: ...

@final
class ChainStatus:
    @property
    def total_records(self) -> int: ...
    @property
    def valid(self) -> bool: ...
    @property
    def break_point(self) -> ChainBreak | None: ...

@final
class VerifyFailure:
    @property
    def file(self) -> str | None: ...
    @property
    def line(self) -> int | None: ...
    @property
    def receipt_id(self) -> str: ...
    @property
    def reason(self) -> str: ...

@final
class VerifyResult:
    @property
    def total(self) -> int: ...
    @property
    def valid(self) -> int: ...
    @property
    def failures(self) -> list[VerifyFailure]: ...

@final
class ServerInfo:
    @property
    def pubkey(self) -> str: ...
    @property
    def name(self) -> str: ...

@final
class BilateralReceipt:
    @property
    def v(self) -> int: ...
    @property
    def id(self) -> str: ...
    @property
    def agent_receipt(self) -> Receipt: ...
    @property
    def response(self) -> Response: ...
    @property
    def server(self) -> ServerInfo: ...
    @property
    def ts_response(self) -> str: ...
    @property
    def nonce(self) -> str: ...
    @property
    def sig(self) -> str: ...
    @property
    def extensions(self) -> _Json: ...
    def to_json(self) -> str: ...
    @staticmethod
    def from_json(json_str: str) -> BilateralReceipt: ...

# Keys are standard base64 without prefix: a secret key of 32 or 64 bytes
# (the seed, or the seed followed by its public key), a public key of 32.
def generate_keypair() -> KeyPair: ...
def sign(
    secret_key: str, action: Action, signer_name: str, signer_owner: str | None = None
) -> Receipt: ...
def verify(receipt: Receipt, public_key: str) -> bool:
    """False when the signature does not match the key; malformed receipts raise."""

def sign_compound(
    secret_key: str,
    action: Action,
    response_content: _JsonLike,
    signer_name: str,
    signer_owner: str | None = None,
    ts_request: str | None = None,
    ts_response: str | None = None,
) -> CompoundReceipt: ...
def verify_any(receipt_json: str, public_key: str) -> bool:
    """Checks the JSON text of a plain or compound receipt.

    False when the signature does not match; a bilateral receipt raises (use verify_bilateral).
    """

def sign_bilateral(
    server_key: str,
    agent_receipt: Receipt,
    response_content: _JsonLike,
    server_name: str,
    ts_response: str | None = None,
) -> BilateralReceipt: ...
def verify_bilateral(receipt: BilateralReceipt, server_public_key: str) -> bool:
    """False when a signature does not match or the key is not the receipt's server key.

    Agent and server times more than 300 seconds apart, or out of order, raise InvalidReceiptError.
    """

def validate_key_name(name: str) -> None: ...
def default_tovrin_dir() -> str: ...
def generate_and_save(
    dir: str, name: str, owner: str | None = None, passphrase: str | None = None
) -> KeyInfo: ...
def load_signing_key(dir: str, name: str, passphrase: str | None = None) -> str: ...
def load_verifying_key(dir: str, name: str) -> str: ...
def load_key_info(dir: str, name: str) -> KeyInfo: ...
def list_keys(dir: str) -> list[KeyInfo]: ...

class _PublicKeyFileBase(TypedDict):
    algorithm: str
    created_at: str
    name: str
    pubkey: str
    v: int

class _PublicKeyFile(_PublicKeyFileBase, total=False):
    owner: str

def export_public_key(dir: str, name: str) -> _PublicKeyFile: ...
def audit_append(dir: str, receipt: Receipt) -> AuditRecord: ...
def audit_query(
    dir: str,
    *,
    since: str | datetime | None = None,
    tool: str | None = None,
    signer: str | None = None,
    limit: SupportsIndex | None = None,
) -> list[AuditRecord]:
    """since: "<n>h" or "<n>d" back from now, or a timezone-aware datetime."""

def audit_verify_chain(dir: str) -> ChainStatus: ...
def audit_verify_signatures(
    dir: str,
    *,
    since: str | datetime | None = None,
    tool: str | None = None,
    signer: str | None = None,
    limit: SupportsIndex | None = None,
) -> VerifyResult:
    """Checks each logged receipt with the key it names; failures are listed, not raised."""
