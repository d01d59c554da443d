import { UploadQueue } from './upload-queue';

/** An upload that ends when the test says so. */
function upload(log: string[], name: string) {
  let end!: (failure?: Error) => void;
  const job = () => {
    log.push(`start ${name}`);
    return new Promise<void>((resolve, reject) => (end = (failure) => (failure ? reject(failure) : resolve())));
  };
  return { job, end: (failure?: Error) => end(failure) };
}

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe('UploadQueue', () => {
  it('runs two at a time in the order asked; an ended or failed upload lets the next one start', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const log: string[] = [];
    const queue = new UploadQueue(2);
    const uploads = ['a', 'b', 'c', 'd'].map((name) => upload(log, name));
    for (const { job } of uploads) queue.add(job);
    expect(log).toEqual(['start a', 'start b']);
    uploads[1].end(new Error('no'));
    await settle();
    expect(log).toEqual(['start a', 'start b', 'start c']);
    uploads[0].end();
    await settle();
    expect(log).toEqual(['start a', 'start b', 'start c', 'start d']);
    vi.restoreAllMocks();
  });

  it('while the network is away every waiting upload starts', async () => {
    const log: string[] = [];
    let away = false;
    const queue = new UploadQueue(1, () => away);
    for (const name of ['a', 'b', 'c']) queue.add(upload(log, name).job);
    expect(log).toEqual(['start a']);
    away = true;
    queue.startWaiting();
    expect(log).toEqual(['start a', 'start b', 'start c']);
  });
});
