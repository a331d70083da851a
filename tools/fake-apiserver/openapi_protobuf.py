"""The OpenAPI v2 document in the protobuf form kubectl 1.27 and 1.28 ask for.

A hand-written encoder of the protobuf wire format for the few messages of
the public OpenAPI v2 `Document` schema that kubectl reads: the definitions
(schemas, found by their x-kubernetes-group-version-kind extension) and the
paths' operations (whose query parameters tell kubectl that the server
validates fields itself). Input is the JSON form from openapi.v2_document;
a key this encoder does not know is an error, so nothing is dropped silently.
"""

import json

VARINT = 0
LENGTH_DELIMITED = 2


def _varint(n):
    out = bytearray()
    while True:
        low = n & 0x7F
        n >>= 7
        if n:
            out.append(low | 0x80)
        else:
            out.append(low)
            return bytes(out)


def _field(number, payload):
    """A length-delimited field: a string, bytes or an embedded message."""
    if isinstance(payload, str):
        payload = payload.encode()
    return _varint(number << 3 | LENGTH_DELIMITED) + _varint(len(payload)) + payload


def _bool(number, value):
    return _varint(number << 3 | VARINT) + _varint(1 if value else 0)


def _named(name, value):
    # NamedSchema, NamedPathItem, NamedAny: name=1, value=2.
    return _field(1, name) + _field(2, value)


def _extension(name, value):
    # NamedAny whose Any holds the value as YAML text (yaml=2); JSON is YAML.
    return _field(1, name) + _field(2, _field(2, json.dumps(value)))


def schema(s):
    """Encodes a Schema message."""
    out = b""
    for key, value in s.items():
        if key == "$ref":
            out += _field(1, value)
        elif key == "format":
            out += _field(2, value)
        elif key == "description":
            out += _field(4, value)
        elif key == "required":
            out += b"".join(_field(19, v) for v in value)
        elif key == "additionalProperties":
            # AdditionalPropertiesItem: schema=1 or boolean=2.
            item = _bool(2, value) if isinstance(value, bool) else _field(1, schema(value))
            out += _field(21, item)
        elif key == "type":
            # TypeItem: value=1, repeated.
            values = [value] if isinstance(value, str) else value
            out += _field(22, b"".join(_field(1, v) for v in values))
        elif key == "items":
            # ItemsItem: schema=1, repeated.
            items = value if isinstance(value, list) else [value]
            out += _field(23, b"".join(_field(1, schema(i)) for i in items))
        elif key == "properties":
            # Properties: additional_properties=1, repeated NamedSchema.
            out += _field(25, b"".join(_field(1, _named(n, schema(v)))
                                       for n, v in value.items()))
        elif key.startswith("x-"):
            out += _field(31, _extension(key, value))
        else:
            raise ValueError("no protobuf field for schema key %r" % key)
    return out


def _query_parameter(p):
    # ParametersItem.parameter=1 -> Parameter.non_body_parameter=2 ->
    # NonBodyParameter.query_parameter_sub_schema=3 -> in=2, name=4, type=6.
    if p.get("in") != "query":
        raise ValueError("only query parameters are encoded: %r" % p)
    sub = _field(2, "query") + _field(4, p["name"]) + _field(6, p["type"])
    return _field(1, _field(2, _field(3, sub)))


def operation(op):
    """Encodes an Operation: operation_id=5, consumes=7, parameters=8,
    vendor_extension=13; its responses are left out (kubectl reads none)."""
    out = b""
    for key, value in op.items():
        if key == "operationId":
            out += _field(5, value)
        elif key == "consumes":
            out += b"".join(_field(7, v) for v in value)
        elif key == "parameters":
            out += b"".join(_field(8, _query_parameter(p)) for p in value)
        elif key.startswith("x-"):
            out += _field(13, _extension(key, value))
        elif key != "responses":
            raise ValueError("no protobuf field for operation key %r" % key)
    return out


PATH_ITEM_FIELDS = {"get": 2, "put": 3, "post": 4, "delete": 5, "patch": 8}


def document(doc):
    """Encodes a Document: swagger=1, info=2 (title=1, version=2), paths=8
    (path=2: NamedPathItem), definitions=9 (additional_properties=1:
    NamedSchema)."""
    info = _field(1, doc["info"]["title"]) + _field(2, doc["info"]["version"])
    paths = b"".join(
        _field(2, _named(path, b"".join(_field(PATH_ITEM_FIELDS[m], operation(op))
                                        for m, op in item.items())))
        for path, item in doc["paths"].items())
    definitions = b"".join(_field(1, _named(name, schema(s)))
                           for name, s in doc["definitions"].items())
    return (_field(1, doc["swagger"]) + _field(2, info) + _field(8, paths)
            + _field(9, definitions))
