// The first use of the AI with nothing set up: the optimisation a teacher asks for opens the provider
// dialog with why, the connection test there says what is wrong until the settings work (a model server
// on this computer, played by the fake chat server: no key), the listed models fill the model field, and
// the optimisation then runs from the dialog without the key header.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { callApp, readScene, screenshot, startApp, startChat, usePageSession, waitFor, waitForRunIdle } from './harness.mjs'

let app
let page
let chat

const SCENE = '示例函数图'
const MODEL = 'qwen2.5:7b'
const CODE = 'import matplotlib.pyplot as plt\nplt.plot([0, 1], [0, 1], color="blue")\nplt.show()\n'
const PATCH = '>>>Acode\nplt.plot([0, 1], [0, 1], color="blue")\n<<<Acode\n>>>Bcode\nplt.plot([0, 1], [0, 1], color="red")\n<<<Bcode\n'

// No free service in this build or environment: nothing is set up.
usePageSession((s) => ({ app, page } = s), {
  start: async () => {
    chat = await startChat()
    return startApp()
  },
  teardown: () => chat?.stop(),
})

const dialog = () => page.getByRole('dialog', { name: 'AI模型服务商' })
const field = (label) => dialog().getByLabel(label, { exact: true })
const result = () => dialog().getByTestId('ai-test-result')
const received = async () => (await fetch(`${chat.url}/fake/requests`)).json()

async function testConnection() {
  await dialog().getByRole('button', { name: '测试连接' }).click()
  await dialog().getByRole('button', { name: '测试连接' }).waitFor()
  return (await result().innerText()).trim()
}

async function replaceCode(code) {
  await page.locator('.cm-content').click()
  await page.keyboard.press('Control+A')
  await page.keyboard.press('Delete')
  await page.keyboard.insertText(code)
}

test('an AI action with nothing set up leads through the provider dialog and then runs', async () => {
  await chat.scriptRules([{ contains: '', replies: [{ json: PATCH }] }], { models: [MODEL, 'llama3.2:3b'] })
  await replaceCode(CODE)
  await page.getByRole('button', { name: '优化', exact: true }).click()
  const ask = page.getByRole('dialog', { name: 'AI优化' })
  await ask.getByRole('textbox').fill('把线改成红色')
  await ask.getByRole('button', { name: '优化' }).click()

  // Instead of an error, the dialog with one sentence of why; nothing was asked of any service yet.
  await dialog().waitFor()
  const why = (await dialog().getByTestId('ai-provider-why').innerText()).trim()
  assert.match(why, /^这个版本还没有免费 AI 服务/)
  assert.equal(await page.getByRole('alertdialog').count(), 0, 'no error dialog')
  assert.deepEqual(await received(), [])
  // Without a passed test there is nothing to start again.
  assert.equal(await dialog().getByRole('button', { name: '继续刚才的操作' }).count(), 0)
  assert.match(await testConnection(), /^免费 AI 服务尚未配置/)

  // A local server: the key field says none is needed; a wrong port is named as such.
  await dialog().getByRole('button', { name: '自定义', exact: true }).click()
  await field('URL').fill('http://127.0.0.1:9/v1')
  await field('MODEL').fill(MODEL)
  assert.equal(await field('KEY').getAttribute('placeholder'), '本机服务不需要 KEY')
  assert.match(await testConnection(), /^连接被拒绝：这台电脑上的模型服务没有运行/)

  // The right address without a model: the service's models are offered in the model field.
  await field('URL').fill(`${chat.url}/v1`)
  await field('MODEL').fill('')
  assert.match(await testConnection(), /^请填写 MODEL/)
  const offered = await page.locator('#ai-model-list option').evaluateAll((options) => options.map((o) => o.value))
  assert.deepEqual(offered, [MODEL, 'llama3.2:3b'])
  assert.equal(await field('MODEL').getAttribute('list'), 'ai-model-list')
  await field('MODEL').fill(MODEL)
  const passed = await testConnection()
  assert.match(passed, /^连接成功：模型“qwen2\.5:7b”已回应，用时 \d+ 毫秒。$/)
  await screenshot(page, 'ai-first-use-dialog')
  assert.deepEqual(await callApp(app, 'GetAISettings'), { mode: 'custom', url: `${chat.url}/v1`, key: '', model: MODEL })

  // Started again from the dialog: the optimisation runs with the tested settings, with no key header.
  await fetch(`${chat.url}/fake/reset`, { method: 'POST', body: '{}' })
  await dialog().getByRole('button', { name: '继续刚才的操作' }).click()
  await dialog().waitFor({ state: 'detached' })
  await page.locator('[data-testid="ai-overlay"]').waitFor({ state: 'detached', timeout: 60000 })
  await waitFor(() => readScene(app, '工作区_01', SCENE).includes('color="red"'), 'the optimised code on disk', 20000)
  const requests = (await received()).filter((r) => r.path.endsWith('/chat/completions'))
  assert.equal(requests.length, 1)
  assert.equal(JSON.parse(requests[0].body).model, MODEL)
  assert.match(JSON.parse(requests[0].body).messages[1].content, /把线改成红色/)
  assert.ok(!Object.keys(requests[0].headers).some((h) => h.toLowerCase() === 'authorization'), 'no key header')
  await callApp(app, 'StopCurrentRun')
  await waitForRunIdle(page)
})

test('a key the service echoes never reaches the page', async () => {
  const key = 'sk-echoed-key-0123456789'
  await chat.scriptRules([{ contains: '', replies: [{ error: 401, body: `Incorrect API key provided: ${key}` }] }], {
    models: [MODEL],
  })
  await page.getByRole('button', { name: 'AI模型服务商' }).click()
  await dialog().waitFor()
  await field('KEY').fill(key)
  const message = await testConnection()
  assert.match(message, /^KEY 被拒绝（401）/)
  const answer = await callApp(app, 'TestAIConnection', [{ mode: 'custom', url: `${chat.url}/v1`, key, model: MODEL }])
  assert.equal(answer.ok, false)
  assert.ok(!JSON.stringify(answer).includes(key), JSON.stringify(answer))
  assert.ok(!(await dialog().innerText()).includes(key))
  await dialog().getByRole('button', { name: '关闭' }).click()
  await dialog().waitFor({ state: 'detached' })
})
