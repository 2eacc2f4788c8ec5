"""Requests to vantrel16d's Modbus TCP server through pymodbus, for the service's tests.

modbus_client.py PORT [--source ADDRESS] REQUEST...
modbus_client.py --lines    the same arguments, one run per line of standard input, each
                            answered by its lines and then "end" (pymodbus loads once)

Each REQUEST is FUNCTION:UNIT:ADDRESS[:ARGS], ARGS a count or comma-separated values:
  coils:1:0:16  inputs:1:0:16  holding:1:0:2  input_registers:1:0:5
  write_coil:1:4:1  write_coils:1:0:1,0,1  write_register:1:0:18  write_registers:1:0:1,10
  mask_write:1:0:0,1 (a function the server does not take)
Prints one line per request: "bits B...", "registers R...", "written", "exception CODE" or
"closed" (no answer: the connection was turned away or dropped).
"""
import sys

from pymodbus.client import ModbusTcpClient
from pymodbus.pdu import ExceptionResponse


def run(client, request):
    function, unit, address, *rest = request.split(":")
    unit, address = int(unit), int(address)
    values = [int(v, 0) for v in rest[0].split(",")] if rest and rest[0] else []
    calls = {
        "coils": lambda: client.read_coils(address, values[0], slave=unit),
        "inputs": lambda: client.read_discrete_inputs(address, values[0], slave=unit),
        "holding": lambda: client.read_holding_registers(address, values[0], slave=unit),
        "input_registers": lambda: client.read_input_registers(address, values[0], slave=unit),
        "write_coil": lambda: client.write_coil(address, bool(values[0]), slave=unit),
        "write_coils": lambda: client.write_coils(address, [bool(v) for v in values], slave=unit),
        "write_register": lambda: client.write_register(address, values[0], slave=unit),
        "write_registers": lambda: client.write_registers(address, values, slave=unit),
        "mask_write": lambda: client.mask_write_register(address=address, and_mask=values[0], or_mask=values[1], unit=unit),
    }
    try:
        answer = calls[function]()
    except Exception:  # pymodbus raises when the connection is gone
        return "closed"
    if isinstance(answer, ExceptionResponse):
        return "exception %d" % answer.exception_code
    if answer is None or answer.isError():
        return "closed"
    if function in ("coils", "inputs"):
        return "bits " + " ".join("1" if b else "0" for b in answer.bits[: values[0]])
    if function in ("holding", "input_registers"):
        return "registers " + " ".join(str(r) for r in answer.registers)
    return "written"


def main(argv):
    if argv[1:] == ["--lines"]:
        for line in sys.stdin:
            session(line.split())
            print("end", flush=True)
    else:
        session(argv[1:])


def session(args):
    port = int(args[0])
    requests = args[1:]
    source = None
    if requests[:1] == ["--source"]:
        source = (requests[1], 0)
        requests = requests[2:]
    client = ModbusTcpClient("127.0.0.1", port=port, source_address=source, timeout=5, retries=0)
    client.connect()
    for request in requests:
        print(run(client, request), flush=True)
    client.close()


if __name__ == "__main__":
    main(sys.argv)
