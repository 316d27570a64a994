namespace pk232sim {}
