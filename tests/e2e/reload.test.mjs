// In serve mode a reload (F5) keeps the tab working: the tab keeps the token in its own session storage.
// A new tab, or a page of another site, still cannot call anything.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { usePageSession, waitForWorkbench } from './harness.mjs'

let app
let ui
let page

usePageSession((s) => ({ app, ui, page } = s))

const token = () => new URL(app.url).searchParams.get('token')
// What a call made from a page's own script is answered with, without the token and with it.
const callStatus = (p, withToken) =>
  p.evaluate(async (t) => {
    const res = await fetch('/api/call', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...(t ? { 'X-Glyphwick-Token': t } : {}) },
      body: JSON.stringify({ method: 'GetScriptList', args: [] }),
    })
    return res.status
  }, withToken)

test('a reload keeps the page working without the token in its address or a cookie', async () => {
  assert.equal(new URL(page.url()).searchParams.get('token'), null)
  await page.reload()
  await waitForWorkbench(page)
  assert.deepEqual(await page.locator('.scene-row .label').allInnerTexts(), ['示例函数图'])
  assert.equal(new URL(page.url()).searchParams.get('token'), null)
  for (const cookie of await page.context().cookies()) assert.ok(!cookie.value.includes(token()), cookie.name)
  assert.deepEqual(await page.evaluate(() => Object.values(sessionStorage)), [token()])
  assert.deepEqual(ui.problems, [])
})

test('a new tab of the same program gets no token and cannot call', async () => {
  const other = await page.context().newPage()
  try {
    await other.goto(new URL('/', app.url).href)
    assert.equal(await other.evaluate(() => sessionStorage.length), 0)
    assert.equal(await callStatus(other, null), 403)
    assert.equal(await callStatus(other, token()), 200, 'the check itself lets a call with the token through')
    assert.equal(await other.locator('.scene-row').count(), 0)
  } finally {
    await other.close()
  }
})
