#pragma once
// The age v1 file format (X25519 recipients), shared by the program and tobrel-diag.
