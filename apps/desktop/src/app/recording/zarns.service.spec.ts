import { HttpTestingController, TestRequest } from '@angular/common/http/testing';
import { TestBed } from '@angular/core/testing';

import { provideAccountHttpTesting } from '../../testing/account-http';
import { resetAccountStorage } from '../../testing/account-storage';
import { FakeBridge, installFakeBridge, removeFakeBridge } from '../../testing/fake-bridge';
import { withCredentialStore } from '../../testing/fake-credentials';
import { nextRequest } from '../../testing/next-request';
import { stepFileOf } from '../../testing/step-file';
import { DesktopStorageService } from '../account/desktop-storage.service';
import { API_URL, APP_URL } from '../core/tokens';
import { OUTAGE_ALLOWANCE_MS, UploadStatusError, isRetriable, limitFor } from './request-limits';
import { openStepFile } from './step-files';
import { ImageStepParams, ZarnsService, readStoreAnswer } from './zarns.service';

const API = 'http://app.test/v1';
const UPLOAD = 'https://storage.mux.com/upload/abc?signature=1';

interface PutSeen {
  url: string;
  init: RequestInit;
}

describe('ZarnsService', () => {
  let core: FakeBridge;
  let http: HttpTestingController;
  let zarns: ZarnsService;
  let puts: PutSeen[];
  let putStatus: number;

  const next = (url: string): Promise<TestRequest> => nextRequest(http, url);

  beforeEach(() => {
    resetAccountStorage();
    core = installFakeBridge();
    withCredentialStore(core, { access_token: 'a1' });
    puts = [];
    putStatus = 200;
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      puts.push({ url, init });
      return new Response(null, { status: putStatus });
    });
    TestBed.configureTestingModule({
      providers: [
        ...provideAccountHttpTesting(),
        { provide: API_URL, useValue: API },
        { provide: APP_URL, useValue: 'http://app.test' },
      ],
    });
    http = TestBed.inject(HttpTestingController);
    zarns = TestBed.inject(ZarnsService);
    TestBed.inject(DesktopStorageService).setWorkspaceId(12);
  });
  afterEach(() => {
    http.verify();
    vi.unstubAllGlobals();
    removeFakeBridge();
    resetAccountStorage();
  });

  it.each([
    ['no folder stored', null, { name: 'Editor' }],
    ['a folder stored', 102, { name: 'Editor', folderId: 102 }],
  ])('createZarn with %s sends %j and logs the request', async (_, folder, body) => {
    if (folder !== null) TestBed.inject(DesktopStorageService).setFolder(folder);
    const created = zarns.createZarn('Editor');
    const request = await next(`${API}/zarn`);
    expect(request.request.method).toBe('POST');
    expect(request.request.body).toEqual(body);
    expect(request.request.headers.get('Authorization')).toBe('Bearer a1');
    request.flush({ id: 'z1', workspaceId: 12 });
    expect(await created).toEqual({ id: 'z1', workspaceId: 12 });
    expect(core.callsOf('plugin:log|log').map((call) => [call.args?.['level'], call.args?.['message']])).toEqual([
      [3, `CREATE REQ to ${API}/zarn} - ${JSON.stringify(body)}`],
    ]);
  });

  it('an image goes as the multipart file "<title>.webp" with every parameter as text', async () => {
    const params: ImageStepParams = {
      orderId: 3,
      x: undefined,
      y: null,
      width: 1280,
      height: 720,
      title: '3',
      website: '',
      domain: '',
    };
    const uploaded = zarns.addImageStepBlob('z1', new Blob(['RIFF'], { type: 'image/webp' }), params);
    const request = await next(`${API}/zarn/z1/upload-image`);
    expect(request.request.urlWithParams).toBe(
      `${API}/zarn/z1/upload-image?orderId=3&x=undefined&y=null&width=1280&height=720&title=3&website=&domain=`,
    );
    const form = request.request.body as FormData;
    expect([...form.keys()]).toEqual(['file']);
    const file = form.get('file') as File;
    expect([file.name, file.type, await file.text()]).toEqual(['3.webp', 'image/webp', 'RIFF']);
    request.flush({ id: 's3' });
    expect(await uploaded).toEqual({ id: 's3' });
  });

  it('a video slide asks for its link with the slides query, PUTs the bytes and confirms', async () => {
    const video = stepFileOf('mp4-bytes');
    const done = zarns.addVideoSlideToZarn({ slide: 7, zarnId: 'z1', video });
    const links = await next(`${API}/zarn/z1/upload-video-links`);
    expect(links.request.body).toEqual({});
    expect(links.request.params.get('fromExtension')).toBe('true');
    expect(links.request.params.get('slides')).toBe('[{"orderId":7,"title":"Step"}]');
    links.flush([{ url: UPLOAD, slideId: 'sl7', uploadId: 'up7' }]);

    const confirm = await next(`${API}/zarn/z1/sl7/update-slide-by-mux-upload-id`);
    expect(confirm.request.body).toEqual({ uploadId: 'up7' });
    confirm.flush(null);
    await done;

    expect(puts).toHaveLength(1);
    expect(puts[0].url).toBe(UPLOAD);
    expect(puts[0].init.method).toBe('PUT');
    expect(new TextDecoder().decode(puts[0].init.body as ArrayBuffer)).toBe('mp4-bytes');
  });

  it('a video joins its step through the step\'s link and confirm paths', async () => {
    const done = zarns.addVideoToStep('z1', 's3', stepFileOf('v'));
    const link = await next(`${API}/zarn/z1/s3/create-upload-video-link`);
    expect(link.request.body).toEqual({});
    link.flush({ url: UPLOAD, uploadId: 'up3' });
    const confirm = await next(`${API}/zarn/z1/s3/update-slide-by-mux-upload-id`);
    expect(puts.map((put) => put.url)).toEqual([UPLOAD]);
    confirm.flush(null);
    await done;
  });

  it('fails before any upload when the slides answer has no link, and when the store is unreachable', async () => {
    const empty = zarns.addVideoSlideToZarn({ slide: 1, zarnId: 'z1', video: stepFileOf('v') });
    (await next(`${API}/zarn/z1/upload-video-links`)).flush([]);
    await expect(empty).rejects.toThrow();
    expect(puts).toEqual([]);

    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.stubGlobal('fetch', () => Promise.reject(new TypeError('Failed to fetch')));
    const unreachable = zarns.addVideoToStep('z1', 's1', stepFileOf('v'));
    unreachable.catch(() => undefined);
    (await next(`${API}/zarn/z1/s1/create-upload-video-link`)).flush({ url: UPLOAD, uploadId: 'u' });
    await vi.advanceTimersByTimeAsync(OUTAGE_ALLOWANCE_MS);
    await expect(unreachable).rejects.toThrow('Failed to fetch');
    vi.useRealTimers();
  });

  it('each request of an upload is tried again on its own, so what landed is not sent twice', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const statuses = [503, 200];
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      puts.push({ url, init });
      if (puts.length === 1) throw new TypeError('Failed to fetch'); // the connection dropped
      return new Response(null, { status: statuses.shift() ?? 200 });
    });
    const done = zarns.addVideoToStep('z1', 's3', stepFileOf('v'));
    const link = `${API}/zarn/z1/s3/create-upload-video-link`;
    const confirm = `${API}/zarn/z1/s3/update-slide-by-mux-upload-id`;
    (await next(link)).flush(null, { status: 502, statusText: 'Bad Gateway' });
    await vi.advanceTimersByTimeAsync(500);
    (await next(link)).flush({ url: UPLOAD, uploadId: 'up3' });
    await vi.advanceTimersByTimeAsync(1500); // a dropped PUT, one answered 503, each time the whole file again
    (await next(confirm)).flush(null, { status: 429, statusText: 'Too Many Requests' });
    await vi.advanceTimersByTimeAsync(500);
    (await next(confirm)).flush(null);
    await done;
    expect(puts.map((put) => put.url)).toEqual([UPLOAD, UPLOAD, UPLOAD]);
    vi.useRealTimers();
  });

  // The store behind the upload address: a resumable one keeps what a broken
  // PUT sent and says so to a status request; one that takes whole PUTs only
  // answers 200 to every PUT and keeps its body as the object.
  type Store = 'resumable' | 'whole' | 'answering 308';
  const storeOf = (kind: Store, size: number, breakAfter: number) => {
    let object = new Uint8Array(0);
    let received = 0;
    let broken = false;
    const sent: string[] = [];
    const fetch = async (_url: string, init: RequestInit) => {
      const range = (init.headers as Record<string, string>)['content-range'];
      const body = new Uint8Array((init.body as ArrayBuffer | null) ?? new ArrayBuffer(0));
      sent.push(range ?? 'whole');
      if (kind === 'whole') {
        if (!broken && body.length > breakAfter) {
          broken = true;
          throw new TypeError('Failed to fetch');
        }
        object = body;
        return new Response(null, { status: 200 });
      }
      const from = range ? Number(/^bytes (\d+)-/.exec(range)?.[1] ?? received) : 0;
      if (range?.startsWith('bytes */')) {
        return new Response(null, { status: 308, headers: received ? { range: `bytes=0-${received - 1}` } : {} });
      }
      if (from > received) return new Response(null, { status: 416 });
      const keep = !broken && body.length > breakAfter ? body.subarray(0, breakAfter) : body;
      const next = new Uint8Array(size);
      next.set(object.subarray(0, from));
      next.set(keep, from);
      object = next;
      received = from + keep.length;
      if (keep !== body) {
        broken = true;
        // A store that shows it resumes says what it has; the others lose the connection.
        if (kind === 'answering 308') return new Response(null, { status: 308, headers: { range: `bytes=0-${received - 1}` } });
        throw new TypeError('Failed to fetch');
      }
      return new Response(null, { status: received === size ? 200 : 308 });
    };
    return { fetch, sent, object: () => object };
  };

  // Only a store that has answered 308 is known to resume: to any other, a
  // status request or a part would be an upload that replaces the video.
  it.each<[Store, string[]]>([
    ['resumable', ['whole', 'whole']],
    ['whole', ['whole', 'whole']],
    ['answering 308', ['whole', 'bytes */SIZE', 'bytes 6000000-SIZE-1/SIZE']],
  ])(
    'a video past 8 MiB goes in one PUT; after a broken one a %s store gets what it lacks, and nothing less than the file',
    async (kind, expected) => {
      vi.useFakeTimers();
      vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      const size = 9 * 1024 * 1024 + 5;
      const bytes = new Uint8Array(size);
      for (let i = 0; i < size; i += 4093) bytes[i] = (i % 251) + 1;
      const store = storeOf(kind, size, 6000000);
      vi.stubGlobal('fetch', store.fetch);
      const video = stepFileOf(bytes);
      const done = zarns.addVideoToStep('z1', 's3', video);
      (await next(`${API}/zarn/z1/s3/create-upload-video-link`)).flush({ url: UPLOAD, uploadId: 'up3' });
      await vi.advanceTimersByTimeAsync(500);
      (await next(`${API}/zarn/z1/s3/update-slide-by-mux-upload-id`)).flush(null);
      await done;
      const S = String(size);
      expect(store.sent).toEqual(expected.map((range) => range.replaceAll('SIZE-1', String(size - 1)).replaceAll('SIZE', S)));
      const object = store.object();
      expect(object.length === size && object.every((byte, i) => byte === bytes[i])).toBe(true);
      vi.useRealTimers();
    },
  );

  it('an answer that may pass sends the whole file again without asking the store', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const statuses = [503, 200];
    const sent: (string | undefined)[] = [];
    vi.stubGlobal('fetch', async (_url: string, init: RequestInit) => {
      sent.push((init.headers as Record<string, string>)['content-range']);
      return new Response(null, { status: statuses.shift() ?? 200 });
    });
    const done = zarns.addVideoToStep('z1', 's3', stepFileOf(new Uint8Array(100)));
    (await next(`${API}/zarn/z1/s3/create-upload-video-link`)).flush({ url: UPLOAD, uploadId: 'up3' });
    await vi.advanceTimersByTimeAsync(500);
    (await next(`${API}/zarn/z1/s3/update-slide-by-mux-upload-id`)).flush(null);
    await done;
    expect(sent).toEqual([undefined, undefined]);
    vi.useRealTimers();
  });

  it('the PUT the page hands the program is the whole file from disk, with no range and no credentials', async () => {
    core.on('put_step_file', () => ({ status: 200, range: null, retryAfter: null }));
    vi.stubGlobal('fetch', async () => new Response('x', { status: 206, headers: { 'content-range': 'bytes 0-0/20' } }));
    const video = await openStepFile(7, 'mp4');
    const done = zarns.addVideoSlideToZarn({ slide: 7, zarnId: 'z1', video });
    (await next(`${API}/zarn/z1/upload-video-links`)).flush([{ url: UPLOAD, slideId: 'sl7', uploadId: 'up7' }]);
    (await next(`${API}/zarn/z1/sl7/update-slide-by-mux-upload-id`)).flush(null);
    await done;
    // The program sends only the content type of the file's kind; the page has no other header to give.
    expect(core.callsOf('put_step_file').map((call) => call.args)).toEqual([
      { stepNum: 7, kind: 'mp4', url: UPLOAD, start: 0, end: 20, contentRange: null, timeoutMs: limitFor(20) },
    ]);
  });

  it.each([
    [200, 'stored'],
    [201, 'stored'],
    [204, 'stored'],
    [308, 'partial'],
    [400, 'refused'],
    [403, 'refused'],
    [404, 'refused'],
    [411, 'refused'],
    [413, 'refused'],
    [408, 'tried again'],
    [429, 'tried again'],
    [500, 'tried again'],
    [503, 'tried again'],
  ])('a store answering %i to a PUT: %s', (status, meaning) => {
    const answer = { status, range: null, retryAfter: null };
    if (meaning === 'stored' || meaning === 'partial') {
      expect(readStoreAnswer(answer)).toBe(meaning);
      return;
    }
    let failure: unknown;
    try {
      readStoreAnswer(answer);
    } catch (error) {
      failure = error;
    }
    expect(failure).toBeInstanceOf(UploadStatusError);
    expect(isRetriable(failure)).toBe(meaning === 'tried again');
  });

  const keyOf = (request: TestRequest) => request.request.headers.get('Idempotency-Key');

  it.each([
    ['a refusal mended by a new address', [403, 200], 'confirmed'],
    ['two refusals', [403, 403], 'failed'],
    ['a refusal of another kind', [404, 400], 'failed'],
  ])('a video whose store answers %s: a new address once, the confirm only after a 2xx', async (_, statuses, end) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const answers = [...statuses];
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      puts.push({ url, init });
      return new Response('<Error><Code>SignatureDoesNotMatch</Code></Error>', { status: answers.shift() ?? 500 });
    });
    const done = zarns.addVideoToStep('z1', 's3', stepFileOf('video'));
    done.catch(() => undefined);
    const link = `${API}/zarn/z1/s3/create-upload-video-link`;
    const first = await next(link);
    first.flush({ url: `${UPLOAD}&n=1`, uploadId: 'up1' });
    const second = await next(link);
    expect(keyOf(second)).not.toBe(keyOf(first));
    second.flush({ url: `${UPLOAD}&n=2`, uploadId: 'up2' });
    if (end === 'confirmed') {
      const confirm = await next(`${API}/zarn/z1/s3/update-slide-by-mux-upload-id`);
      expect(confirm.request.body).toEqual({ uploadId: 'up2' });
      confirm.flush(null);
      await done;
    } else {
      await expect(done).rejects.toMatchObject({ name: 'UploadStatusError', status: statuses[1] });
    }
    expect(puts.map((put) => put.url)).toEqual([`${UPLOAD}&n=1`, `${UPLOAD}&n=2`]);
  });

  it('a slide whose address was refused gets a new one for the slide, not a second slide', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const answers = [403, 200];
    vi.stubGlobal('fetch', async (url: string) => {
      puts.push({ url, init: {} });
      return new Response(null, { status: answers.shift() ?? 500 });
    });
    const done = zarns.addVideoSlideToZarn({ slide: 7, zarnId: 'z1', video: stepFileOf('v') });
    (await next(`${API}/zarn/z1/upload-video-links`)).flush([{ url: UPLOAD, slideId: 'sl7', uploadId: 'up7' }]);
    (await next(`${API}/zarn/z1/sl7/create-upload-video-link`)).flush({ url: `${UPLOAD}&n=2`, uploadId: 'up8' });
    (await next(`${API}/zarn/z1/sl7/update-slide-by-mux-upload-id`)).flush(null);
    await done;
    expect(puts.map((put) => put.url)).toEqual([UPLOAD, `${UPLOAD}&n=2`]);
  });

  it('every try of an image, slide, link or confirm request carries the same Idempotency-Key, one per request', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const image = new Blob(['RIFF'], { type: 'image/webp' });
    const params: ImageStepParams = { orderId: 3, x: 1, y: 2, width: 3, height: 4, title: '3', website: '', domain: '' };
    const tries = async (url: string, answer: object | null) => {
      const keys: (string | null)[] = [];
      for (const failure of [{ status: 503, statusText: 'Service Unavailable' }, { status: 0, statusText: '' }]) {
        const request = await next(url);
        keys.push(keyOf(request));
        if (failure.status === 0) request.error(new ProgressEvent('error'));
        else request.flush(null, failure);
        await vi.advanceTimersByTimeAsync(1000);
      }
      const last = await next(url);
      keys.push(keyOf(last));
      last.flush(answer);
      return keys;
    };
    const uploaded = zarns.addImageStepBlob('z1', image, params);
    const imageKeys = await tries(`${API}/zarn/z1/upload-image`, { id: 's3' });
    await uploaded;
    const slide = zarns.addVideoSlideToZarn({ slide: 7, zarnId: 'z1', video: stepFileOf('v') });
    const slideKeys = await tries(`${API}/zarn/z1/upload-video-links`, [{ url: UPLOAD, slideId: 'sl7', uploadId: 'up7' }]);
    const confirmKeys = await tries(`${API}/zarn/z1/sl7/update-slide-by-mux-upload-id`, null);
    await slide;
    const video = zarns.addVideoToStep('z1', 's3', stepFileOf('v'));
    const linkKeys = await tries(`${API}/zarn/z1/s3/create-upload-video-link`, { url: UPLOAD, uploadId: 'up3' });
    (await next(`${API}/zarn/z1/s3/update-slide-by-mux-upload-id`)).flush(null);
    await video;
    for (const keys of [imageKeys, slideKeys, confirmKeys, linkKeys]) {
      expect(keys[0]).toMatch(/^"quorvel:z1:[^"\\]+"$/);
      expect(new Set(keys).size).toBe(1);
    }
    // The image and the slide are the same request whenever they go: in a later run, their keys are the same.
    expect([imageKeys[0], slideKeys[0]]).toEqual(['"quorvel:z1:3:image"', '"quorvel:z1:7:slide"']);
    expect(new Set([imageKeys[0], slideKeys[0], confirmKeys[0], linkKeys[0]]).size).toBe(4);
    vi.useRealTimers();
  });

  it('finish and delete complete only once the service has answered', async () => {
    let finished = false;
    const finish = zarns.finalizeZarn('z1').then(() => (finished = true));
    const finishRequest = await next(`${API}/zarn/z1/finish`);
    expect([finishRequest.request.method, finishRequest.request.body]).toEqual(['POST', {}]);
    await Promise.resolve();
    expect(finished).toBe(false);
    finishRequest.flush(null);
    await finish;

    const cancel = zarns.cancelZarn('z1');
    const deleteRequest = await next(`${API}/zarn/z1`);
    expect(deleteRequest.request.method).toBe('DELETE');
    deleteRequest.flush(null, { status: 404, statusText: 'Not Found' });
    await expect(cancel).rejects.toMatchObject({ status: 404 });
  });
});
