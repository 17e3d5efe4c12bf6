// The settings dialog's update row against the fake TLS update host: check, download, the restart
// question, and a fresh "检查更新" on every visit. Installing is left to the C++ end-to-end test, which
// runs a copy of the program (here it would replace the build's own executable).
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { existsSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { test } from 'node:test'
import { programPath, screenshot, startApp, usePageSession, waitFor } from './harness.mjs'

let host
let app
let ui
let page

async function startHost(version) {
  const binary = join(dirname(programPath()), 'tests/fakes/fake_update_host')
  if (!existsSync(binary)) throw new Error(`missing ${binary}: build the fake_update_host target`)
  const proc = spawn(binary, [version], { stdio: ['ignore', 'pipe', 'inherit'] })
  let out = ''
  proc.stdout.on('data', (d) => (out += d))
  const line = await waitFor(() => (out.includes('\n') ? out.split('\n')[0] : ''), 'the update host', 20000)
  return { info: JSON.parse(line), stop: () => proc.kill('SIGTERM') }
}

usePageSession((s) => ({ app, ui, page } = s), {
  start: async () => {
    host = await startHost('0.0.6')
    return startApp(undefined, {
      GLYPHWICK_TEST_UPDATE_MANIFEST_URL: host.info.manifestURL,
      GLYPHWICK_TEST_UPDATE_PUBLIC_KEY: host.info.publicKey,
      GLYPHWICK_TEST_UPDATE_CA_FILE: host.info.caFile,
    })
  },
  teardown: () => host?.stop(),
})

const dialog = () => page.getByRole('dialog', { name: '设置' })
const updateButton = () => dialog().getByTestId('update-button')

async function openSettings() {
  await page.getByRole('button', { name: '设置', exact: true }).click()
  await dialog().waitFor()
}

async function buttonReads(text) {
  await waitFor(async () => (await updateButton().innerText()).trim() === text, `update button "${text}"`, 60000)
}

test('the settings dialog shows the version and the runtime rows', async () => {
  await openSettings()
  assert.equal(await dialog().getByTestId('current-version').innerText(), '当前版本 0.0.5.0')
  assert.ok((await dialog().locator('.runtime li').count()) > 0)
  await buttonReads('检查更新')
})

test('a check finds the signed release, a download asks to restart', async () => {
  await updateButton().click()
  await buttonReads('下载 v0.0.6')
  assert.equal(await dialog().getByTestId('update-message').innerText(), '发现新版本 0.0.6')
  await updateButton().click()
  const restart = page.getByRole('dialog', { name: '已下载完成' })
  await restart.waitFor({ timeout: 60000 })
  assert.equal((await restart.locator('.question').innerText()).trim(), '新版本 0.0.6 已下载完成，立即重启并安装更新吗？')
  await screenshot(page, '16-update-restart')
  await restart.getByRole('button', { name: '稍后' }).click()
  await restart.waitFor({ state: 'detached' })
  await buttonReads('立即安装')
  assert.ok(existsSync(join(app.root, 'config/updates/Glyphwick-0.0.6-linux-amd64.new')))
})

test('every visit starts again at 检查更新', async () => {
  await dialog().getByRole('button', { name: '关闭' }).click()
  await dialog().waitFor({ state: 'detached' })
  await openSettings()
  await buttonReads('检查更新')
  await updateButton().click()
  await buttonReads('立即安装')
  assert.deepEqual(ui.problems, [])
})
