// placeholder: removed once the first service lands
