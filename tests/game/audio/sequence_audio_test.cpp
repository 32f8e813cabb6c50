// The sequence player end to end (written next).
