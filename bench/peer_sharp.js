// Side-by-side peer: a six-size icon with sharp and sharp-ico, as a Node user would
// write it. usage: node peer_sharp.js INPUT OUTPUT.ico
'use strict';
const sharp = require('sharp');
const ico = require('sharp-ico');

const [input, output] = process.argv.slice(2);
ico
  .sharpsToIco([sharp(input)], output, {
    sizes: [256, 128, 64, 48, 32, 16],
    resizeOptions: { fit: 'fill', kernel: 'lanczos3' },
  })
  .catch((err) => {
    console.error(err);
    process.exit(1);
  });
