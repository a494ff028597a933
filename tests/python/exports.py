"""What the module exports, in the order it adds the names: the one list the
tests take its names from."""

VERSION = "0.5.0"
EXCEPTIONS = [
    "TovrinError", "InvalidKeyError", "SignatureMismatchError", "InvalidReceiptError",
    "CanonicalizeError", "SerializeError", "KeyNotFoundError", "KeyExistsError",
    "InvalidNameError", "DecryptionError", "CorruptedFileError", "CorruptedRecordError",
    "TovrinIOError", "UnsupportedFormatError",
]
CLASSES = [
    "Action", "Signer", "Receipt", "Response", "CompoundReceipt", "KeyPair", "KeyInfo",
    "AuditRecord", "ChainBreak", "ChainStatus", "VerifyFailure", "VerifyResult",
    "ServerInfo", "BilateralReceipt",
]
SIGNING_FUNCTIONS = [
    "generate_keypair", "sign", "verify", "sign_compound", "verify_any", "sign_bilateral",
    "verify_bilateral",
]
KEYSTORE_FUNCTIONS = [
    "validate_key_name", "default_tovrin_dir", "generate_and_save", "load_signing_key",
    "load_verifying_key", "load_key_info", "list_keys", "export_public_key",
]
AUDIT_FUNCTIONS = ["audit_append", "audit_query", "audit_verify_chain", "audit_verify_signatures"]
FUNCTIONS = SIGNING_FUNCTIONS + KEYSTORE_FUNCTIONS + AUDIT_FUNCTIONS
ALL = ["__version__"] + EXCEPTIONS + CLASSES + FUNCTIONS
