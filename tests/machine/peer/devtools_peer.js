// A DevTools client as the Orvanne service would be one: it reaches a browser only through the
// WebSocket URL it is given (the relay stand-in's port for a stream, or Chrome's own), opens a
// page, reads its title and takes a full-page screenshot, then prints one JSON line:
//   node devtools_peer.js WS_URL PAGE_URL PNG_OUT
// {"title": "...", "screenshotChars": N, "width": W, "height": H}
'use strict';
const CDP = require('chrome-remote-interface');
const fs = require('fs');

async function main() {
    const [wsUrl, pageUrl, pngOut] = process.argv.slice(2);
    // local: the protocol description ships with the client; the relay serves no HTTP.
    const client = await CDP({target: wsUrl, local: true});
    try {
        const {targetId} = await client.send('Target.createTarget', {url: 'about:blank'});
        const {sessionId} = await client.send('Target.attachToTarget', {targetId, flatten: true});
        await client.send('Page.enable', {}, sessionId);
        const loaded = new Promise((resolve) => client.once(`Page.loadEventFired.${sessionId}`, resolve));
        await client.send('Page.navigate', {url: pageUrl}, sessionId);
        await loaded;
        const title = await client.send('Runtime.evaluate',
            {expression: 'document.title', returnByValue: true}, sessionId);
        const metrics = await client.send('Page.getLayoutMetrics', {}, sessionId);
        const size = metrics.cssContentSize || metrics.contentSize;
        const shot = await client.send('Page.captureScreenshot', {
            format: 'png',
            captureBeyondViewport: true,
            clip: {x: 0, y: 0, width: size.width, height: size.height, scale: 1},
        }, sessionId);
        fs.writeFileSync(pngOut, Buffer.from(shot.data, 'base64'));
        await client.send('Target.closeTarget', {targetId});
        console.log(JSON.stringify({
            title: title.result.value,
            screenshotChars: shot.data.length,
            width: Math.round(size.width),
            height: Math.round(size.height),
        }));
    } finally {
        await client.close();
    }
}

main().catch((error) => {
    console.error(String(error && error.stack || error));
    process.exit(1);
});
